/*
 * Turns untrusted transcript HTML into a balanced list of text, open and close tokens, from which
 * the public functions make clean markup or plain text. transcript_tokens walks the input, handing
 * text to a TokenWriter and each '<' to read_markup, which skips, drops or forwards the construct.
 * The writer decodes text and tracks open elements, so end tags always match. Tokens carry a tag
 * kind but no attributes, and text is escaped again on output, so markup comes only from the allow
 * list.
 */
#include "stories/sanitizer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "support/support.h"

namespace quillet {
namespace {

// A tag that is not listed loses only the tag itself; the text inside it stays. The names are
// string literals, which markup_tag_name relies on.
constexpr std::array<std::pair<std::string_view, MarkupTag>, 11> kAllowed = {{
    {"p", MarkupTag::kP},
    {"br", MarkupTag::kBr},
    {"div", MarkupTag::kDiv},
    {"b", MarkupTag::kB},
    {"strong", MarkupTag::kStrong},
    {"i", MarkupTag::kI},
    {"em", MarkupTag::kEm},
    {"u", MarkupTag::kU},
    {"ul", MarkupTag::kUl},
    {"ol", MarkupTag::kOl},
    {"li", MarkupTag::kLi},
}};

// Elements removed together with everything inside them.
constexpr std::array<std::string_view, 7> kDropped = {"script", "style",  "template", "noscript",
                                                      "iframe", "object", "title"};

// Matched with case, since "Aacute" and "aacute" are different letters. A name not listed here
// stays in the text as typed.
constexpr std::array<std::pair<std::string_view, char32_t>, 40> kEntities = {{
    {"amp", U'&'},    {"lt", U'<'},       {"gt", U'>'},      {"quot", U'"'},    {"apos", U'\''},
    {"nbsp", 0xA0},   {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"laquo", 0xAB},
    {"raquo", 0xBB},  {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"euro", 0x20AC}, {"copy", 0xA9},     {"middot", 0xB7},  {"aacute", 0xE1},  {"eacute", 0xE9},
    {"iacute", 0xED}, {"oacute", 0xF3},   {"uacute", 0xFA},  {"agrave", 0xE0},  {"egrave", 0xE8},
    {"igrave", 0xEC}, {"ograve", 0xF2},   {"ugrave", 0xF9},  {"atilde", 0xE3},  {"otilde", 0xF5},
    {"ccedil", 0xE7}, {"acirc", 0xE2},    {"ecirc", 0xEA},   {"ocirc", 0xF4},   {"Aacute", 0xC1},
    {"Eacute", 0xC9}, {"Atilde", 0xC3},   {"Ccedil", 0xC7},  {"Egrave", 0xC8},  {"Agrave", 0xC0},
}};

bool is_block(MarkupTag t) {
  return t == MarkupTag::kP || t == MarkupTag::kDiv || t == MarkupTag::kUl || t == MarkupTag::kOl ||
         t == MarkupTag::kLi;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  // The lead byte's high bits give the length: 0xE2 >> 4 is 14, so three bytes. A stray
  // continuation byte fits no pattern and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  if (n == 2 && c < 0xC2) return 0;  // overlong
  return n;
}

// Decodes one character reference starting at s[i] == '&'; returns the characters consumed, or 0.
size_t decode_entity(std::string_view s, size_t i, std::string& out) {
  size_t end = s.find(';', i);
  // Allows at most 11 characters between '&' and ';', so an ordinary ampersand with a semicolon
  // far behind it stays text.
  if (end == std::string_view::npos || end - i > 12) return 0;
  std::string_view name = s.substr(i + 1, end - i - 1);
  if (name.size() > 1 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    char32_t cp = 0;
    for (char ch : digits) {
      if (!(hex ? std::isxdigit(static_cast<unsigned char>(ch)) : std::isdigit(ch))) return 0;
      int d = std::isdigit(ch) ? ch - '0' : (std::tolower(ch) - 'a' + 10);
      // Capped one past the last code point, so long numbers cannot wrap round to a valid
      // character: without the cap, "&#x100000041;" would overflow 32 bits and come out as 0x41,
      // "A".
      cp = std::min<char32_t>(cp * (hex ? 16 : 10) + d, 0x110000);
    }
    append_utf8(out, cp);
    return end - i + 1;
  }
  for (const auto& [n, cp] : kEntities) {
    if (n == name) {
      append_utf8(out, cp);
      return end - i + 1;
    }
  }
  return 0;
}

// Decodes character references and replaces invalid UTF-8 with U+FFFD.
std::string decode_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      // Each reference is decoded once and then stepped over, so "&amp;lt;" becomes the text
      // "&lt;" and not "<". When nothing is decoded, the '&' is copied below as an ordinary
      // character.
      if (size_t used = decode_entity(s, i, out)) {
        i += used;
        continue;
      }
    }
    if (size_t n = utf8_length(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Moves on by a single byte, so a valid character right after a broken one is still read;
      // each bad byte gets its own replacement.
      append_utf8(out, 0xFFFD);
      ++i;
    }
  }
  return out;
}

// Advances the caller's `i` past the name, which is where the attributes or the '>' begin. The
// result is empty when no name character is there.
std::string lower_name(std::string_view s, size_t& i) {
  std::string name;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-')) {
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++])));
  }
  return name;
}

// Index just past the '>' that ends the tag whose attributes start at i (quotes respected).
size_t skip_tag_rest(std::string_view s, size_t i) {
  // Holds the quote character that is open, so the '>' in title="a > b" does not end the tag. A
  // quote that is never closed runs to the end of the input.
  char quote = 0;
  for (; i < s.size(); ++i) {
    if (quote) {
      if (s[i] == quote) quote = 0;
    } else if (s[i] == '"' || s[i] == '\'') {
      quote = s[i];
    } else if (s[i] == '>') {
      return i + 1;
    }
  }
  return s.size();
}

// Index just past the end tag of raw-text element `name`, searching from i.
size_t skip_raw_text(std::string_view s, size_t i, std::string_view name) {
  while ((i = s.find("</", i)) != std::string_view::npos) {
    size_t j = i + 2;
    // The whole name must match: "</scripts>" does not end a script. Other markup inside the
    // element is ignored, and without an end tag the rest of the input is dropped.
    if (lower_name(s, j) == name) return skip_tag_rest(s, j);
    i += 2;
  }
  return s.size();
}

std::optional<MarkupTag> allowed_tag(std::string_view name) {
  for (const auto& [n, tag] : kAllowed) {
    if (n == name) return tag;
  }
  return std::nullopt;
}

// Keeps the open elements balanced while tokens are produced.
class TokenWriter {
 public:
  // Text on both sides of a skipped tag joins into one token: "a<span>b" yields "ab". Each piece
  // is decoded before joining, so a reference split by a tag is not put together. The tag in a
  // text token is only a filler.
  void text(std::string_view raw) {
    if (raw.empty()) return;
    std::string decoded = decode_text(raw);
    if (!out_.empty() && out_.back().kind == MarkupToken::kText) {
      out_.back().text += decoded;
    } else {
      out_.push_back({MarkupToken::kText, MarkupTag::kP, std::move(decoded)});
    }
  }
  void open(MarkupTag tag) {
    if (tag == MarkupTag::kBr) {
      out_.push_back({MarkupToken::kOpen, tag, {}});
      return;
    }
    // A block inside a paragraph ends the paragraph; a list item ends the previous item.
    if (is_block(tag) && !stack_.empty() && stack_.back() == MarkupTag::kP) close(MarkupTag::kP);
    // Looks at the innermost element only: in "<li>a<ul><li>b" that is the inner list, so the
    // outer item stays open around it.
    if (tag == MarkupTag::kLi && !stack_.empty() && stack_.back() == MarkupTag::kLi) {
      close(MarkupTag::kLi);
    }
    stack_.push_back(tag);
    out_.push_back({MarkupToken::kOpen, tag, {}});
  }
  void close(MarkupTag tag) {
    if (tag == MarkupTag::kBr) return;
    auto it = std::find(stack_.rbegin(), stack_.rend(), tag);
    if (it == stack_.rend()) return;  // stray end tag
    // Number of elements outside the one being closed. With div, p, b open, closing p gives 2 - 1
    // = 1, so b and p are closed in that order and div stays. The inner ones are not reopened.
    size_t keep = static_cast<size_t>(stack_.rend() - it) - 1;
    while (stack_.size() > keep) {
      out_.push_back({MarkupToken::kClose, stack_.back(), {}});
      stack_.pop_back();
    }
  }
  // Closes whatever is still open and gives the tokens away, so it has to be the last call on a
  // writer.
  std::vector<MarkupToken> finish() {
    while (!stack_.empty()) close(stack_.back());
    return std::move(out_);
  }

 private:
  // Open elements, outermost first. Line breaks never enter, as they have no end tag.
  std::vector<MarkupTag> stack_;
  std::vector<MarkupToken> out_;
};

// Handles the markup construct at s[i] == '<'; returns the index after it.
size_t read_markup(std::string_view s, size_t i, TokenWriter& w) {
  if (s.compare(i, 4, "<!--") == 0) {
    // A comment without an end swallows the rest of the input.
    size_t end = s.find("-->", i + 4);
    return end == std::string_view::npos ? s.size() : end + 3;
  }
  if (i + 1 < s.size() && (s[i + 1] == '!' || s[i + 1] == '?')) return skip_tag_rest(s, i + 2);
  bool closing = i + 1 < s.size() && s[i + 1] == '/';
  size_t j = i + (closing ? 2 : 1);
  // A '<' with no letter after it, as in "3 < 5", is text. It is handed over as a reference, which
  // text() decodes back to '<'.
  if (j >= s.size() || !std::isalpha(static_cast<unsigned char>(s[j]))) {
    w.text("&lt;");
    return i + 1;
  }
  std::string name = lower_name(s, j);
  size_t after = skip_tag_rest(s, j);
  // A dropped element's end tag on its own needs no skipping; it is not in the allow list, so it
  // yields nothing.
  if (!closing && std::find(kDropped.begin(), kDropped.end(), name) != kDropped.end()) {
    bool self_closing = after >= 2 && s[after - 2] == '/';
    return self_closing ? after : skip_raw_text(s, after, name);
  }
  if (auto tag = allowed_tag(name)) closing ? w.close(*tag) : w.open(*tag);
  return after;
}

// Quotes are escaped too, so the result also fits inside a quoted attribute value.
void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

// Collapses runs of white space to one blank, as a browser renders text inside markup.
void append_collapsed(std::string& out, std::string_view text) {
  for (char c : text) {
    bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
    if (!space) {
      // Looks at the end of `out`, not of `text`, so blanks also collapse across tokens: "a <b>
      // b</b>" gives "a b". Blanks at the start of a line vanish.
      out += c;
    } else if (!out.empty() && out.back() != ' ' && out.back() != '\n') {
      out += ' ';
    }
  }
}

}  // namespace

const char* markup_tag_name(MarkupTag tag) {
  for (const auto& [n, t] : kAllowed) {
    // The view covers a whole string literal, so data() is null-terminated.
    if (t == tag) return n.data();
  }
  return "span";
}

// Each pass takes the text up to the next '<' and then one construct. read_markup returns an index
// beyond that '<', so the loop always advances.
std::vector<MarkupToken> transcript_tokens(std::string_view html) {
  TokenWriter w;
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    w.text(html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
    if (lt == std::string_view::npos) break;
    i = read_markup(html, lt, w);
  }
  return w.finish();
}

std::string sanitize_transcript(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (const auto& t : transcript_tokens(html)) {
    if (t.kind == MarkupToken::kText) {
      escape_into(out, t.text);
    } else {
      // A line break has only an open token, so it comes out as a lone <br>.
      out += t.kind == MarkupToken::kOpen ? "<" : "</";
      out += markup_tag_name(t.tag);
      out += '>';
    }
  }
  return out;
}

// Judged by the tokens, not by the presence of '<': "3 < 5" is plain, and so is text whose tags
// were all skipped. Empty input is plain as well.
bool is_plain_transcript(std::string_view html) {
  for (const auto& t : transcript_tokens(html)) {
    if (t.kind != MarkupToken::kText) return false;
  }
  return true;
}

// Lays the tokens out as lines, with blocks and list items each starting their own:
// "<p>Hi</p><ol><li>a<li>b</ol>" gives "Hi", "1. a" and "2. b". Input without markup keeps its own
// line breaks and spacing, except at the very end.
std::string transcript_plain_text(std::string_view html) {
  auto tokens = transcript_tokens(html);
  bool plain = std::all_of(tokens.begin(), tokens.end(),
                           [](const MarkupToken& t) { return t.kind == MarkupToken::kText; });
  std::string out;
  std::vector<int> list_counters;  // 0 for a bulleted list, else the next number
  // Does nothing at the start of a line, so nested or adjacent blocks leave no empty lines. A <br>
  // bypasses it, so two in a row do make one.
  auto new_line = [&] {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  for (const auto& t : tokens) {
    if (t.kind == MarkupToken::kText) {
      if (plain) {
        out += t.text;
      } else {
        append_collapsed(out, t.text);
      }
    } else if (t.tag == MarkupTag::kBr) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
    } else if (t.kind == MarkupToken::kOpen &&
               (t.tag == MarkupTag::kUl || t.tag == MarkupTag::kOl)) {
      new_line();
      // One counter per open list, so an outer list continues its numbers after an inner one ends.
      list_counters.push_back(t.tag == MarkupTag::kOl ? 1 : 0);
    } else if (t.kind == MarkupToken::kClose &&
               (t.tag == MarkupTag::kUl || t.tag == MarkupTag::kOl)) {
      new_line();
      if (!list_counters.empty()) list_counters.pop_back();
    } else if (t.kind == MarkupToken::kOpen && t.tag == MarkupTag::kLi) {
      new_line();
      // An item outside any list gets a counter of 0, and with it a bullet; the counter stays for
      // the items that follow.
      int& n = list_counters.empty() ? *list_counters.insert(list_counters.end(), 0)
                                     : list_counters.back();
      out += n == 0 ? std::string("• ") : std::to_string(n++) + ". ";
    } else if (is_block(t.tag)) {
      new_line();
    }
  }
  size_t end = out.find_last_not_of(" \n");
  // Text made only of blanks and line breaks gives an empty string.
  return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_into(out, text);
  return out;
}

}  // namespace quillet
