/*
 * Turns a transcript into blocks of pango markup, and cuts markup into pieces that each open and
 * close their own tags. transcript_blocks sends text without tags to plain_blocks, which splits it
 * at blank lines, and feeds anything else token by token to a BlockBuilder. MarkupPieces moves
 * through its markup one MarkupStep at a time, keeping the position and the stack of open tags in
 * step. A caller takes a piece with next() and may then call resume_at() to go back to a place
 * within that piece, since next() saves the state it started from.
 */
#include "exports/pdf_text.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "stories/sanitizer.h"

namespace quillet {
namespace {

// One step of exporter markup at `at`: a tag, an entity or one UTF-8 character.
struct MarkupStep {
  size_t length = 1;       // bytes of markup
  size_t text_length = 0;  // bytes of text it stands for
  gunichar ch = 0;         // the character, for text
  bool tag = false;
};

// A stray continuation byte counts as one byte, so a walk over malformed text still moves forward.
size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Bytes of text that an entity ("&amp;", "&#233;", "&#x1F600;") stands for.
size_t entity_text_length(std::string_view entity) {
  if (entity.size() < 4 || entity[1] != '#') return 1;
  const bool hex = entity[2] == 'x' || entity[2] == 'X';
  const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
  const auto code = static_cast<gunichar>(std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10));
  gchar buf[8];
  return static_cast<size_t>(g_unichar_to_utf8(code, buf));
}

MarkupStep step_at(std::string_view m, size_t at) {
  MarkupStep s;
  const char c = m[at];
  if (c == '<' || c == '&') {
    // A tag or entity that is never closed takes the rest of the markup as one step.
    const size_t end = m.find(c == '<' ? '>' : ';', at);
    s.length = end == std::string_view::npos ? m.size() - at : end - at + 1;
    s.tag = c == '<';
    if (!s.tag) {
      s.text_length = entity_text_length(m.substr(at, s.length));
      s.ch = '&';  // an entity is never a blank nor a mark
    }
    return s;
  }
  s.length = std::min(utf8_length(static_cast<unsigned char>(c)), m.size() - at);
  s.text_length = s.length;
  s.ch = g_utf8_get_char_validated(m.data() + at, static_cast<gssize>(s.length));
  return s;
}

// Keeps the stack of open tags up to date with the tag `step` at `at`.
void follow_tag(std::string_view m, size_t at, const MarkupStep& step,
                std::vector<std::string>& open) {
  if (!step.tag || step.length < 3) return;
  // A closing tag pops the innermost entry without comparing names, so the markup must be properly
  // nested. An opening tag is kept with its attributes, so that it can be written again in full.
  if (m[at + 1] == '/') {
    if (!open.empty()) open.pop_back();
  } else {
    open.emplace_back(m.substr(at + 1, step.length - 2));
  }
}

// piece_end avoids cutting in front of these, which would part an accent from its letter.
bool is_mark(gunichar c) {
  return g_unichar_ismark(c) || c == 0x200D;  // combining marks and the zero-width joiner
}

// Null means the tag is not inline formatting, and transcript_blocks goes on to test for lists and
// items.
const char* pango_tag(MarkupTag t) {
  switch (t) {
    case MarkupTag::kB:
    case MarkupTag::kStrong:
      return "b";
    case MarkupTag::kI:
    case MarkupTag::kEm:
      return "i";
    case MarkupTag::kU:
      return "u";
    default:
      return nullptr;
  }
}

struct List {
  bool ordered;
  int next = 1;
};

// Collects blocks while walking the tokens; inline formatting open at a block boundary is closed
// at the end of one block and opened again at the start of the next.
class BlockBuilder {
 public:
  // A run of blanks becomes one pending space, written only when more text or an opening tag
  // follows; blanks at the start or end of a block therefore vanish. Working by bytes is fine for
  // UTF-8, as no byte of a longer character equals an ASCII one.
  void text(const std::string& t) {
    for (char c : t) {
      bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
      if (space) {
        if (!current_.markup.empty() && pending_space_ == false && has_text_) pending_space_ = true;
        continue;
      }
      if (pending_space_) current_.markup += ' ';
      pending_space_ = false;
      has_text_ = true;
      append_escaped(c);
    }
  }
  void line_break() {
    pending_space_ = false;
    // A break before any text adds nothing, so a block never starts with an empty line.
    if (has_text_) current_.markup += '\n';
  }
  void open_inline(const char* tag) {
    if (pending_space_) current_.markup += ' ';  // the blank stays outside the formatting
    pending_space_ = false;
    inline_.push_back(tag);
    current_.markup += std::string("<") + tag + ">";
  }
  // Closes the innermost tag whatever `tag` says, which keeps the markup nested. A pending space
  // is left waiting and lands after the closing tag.
  void close_inline(const char* tag) {
    if (inline_.empty()) return;
    current_.markup += std::string("</") + inline_.back() + ">";
    (void)tag;
    inline_.pop_back();
  }
  void open_list(bool ordered) {
    flush();
    lists_.push_back({ordered});
  }
  void close_list() {
    flush();
    if (!lists_.empty()) lists_.pop_back();
  }
  void open_item() {
    flush();
    // An item outside any list gets an unordered one.
    if (lists_.empty()) lists_.push_back({false});
    List& l = lists_.back();
    current_.bullet = l.ordered ? std::to_string(l.next++) + "." : "•";
    current_.depth = static_cast<int>(lists_.size());
  }
  // Ends the block and starts the next. Blocks without text are dropped, even when they hold tags;
  // has_text_ decides this because reopened tags make the markup non-empty. It also resets bullet
  // and depth, so open_item must call it before setting them.
  void flush() {
    for (auto it = inline_.rbegin(); it != inline_.rend(); ++it) {
      current_.markup += std::string("</") + *it + ">";
    }
    while (!current_.markup.empty() && current_.markup.back() == '\n') current_.markup.pop_back();
    if (has_text_) blocks_.push_back(current_);
    current_ = {};
    has_text_ = false;
    pending_space_ = false;
    for (const auto* tag : inline_) current_.markup += std::string("<") + tag + ">";
  }
  std::vector<TextBlock> finish() {
    flush();
    return std::move(blocks_);
  }

 private:
  void append_escaped(char c) {
    switch (c) {
      case '&':
        current_.markup += "&amp;";
        break;
      case '<':
        current_.markup += "&lt;";
        break;
      case '>':
        current_.markup += "&gt;";
        break;
      default:
        current_.markup += c;
    }
  }
  TextBlock current_;
  bool has_text_ = false, pending_space_ = false;
  std::vector<const char*> inline_;
  std::vector<List> lists_;
  std::vector<TextBlock> blocks_;
};

// Line breaks inside a paragraph are kept: "a\nb\n\nc" gives the blocks "a\nb" and "c".
std::vector<TextBlock> plain_blocks(const std::string& text) {
  std::vector<TextBlock> blocks;
  std::string para;
  auto flush = [&] {
    size_t b = para.find_first_not_of(" \t\r\n"), e = para.find_last_not_of(" \t\r\n");
    if (b != std::string::npos) {
      std::string t = para.substr(b, e - b + 1), markup;
      for (char c : t) {
        if (c == '&')
          markup += "&amp;";
        else if (c == '<')
          markup += "&lt;";
        else if (c == '>')
          markup += "&gt;";
        else if (c != '\r')
          markup += c;
      }
      blocks.push_back({markup, "", 0});
    }
    para.clear();
  };
  size_t start = 0;
  // `start` may equal the size, after a final newline; the empty last line then only flushes.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      flush();
    } else {
      if (!para.empty()) para += '\n';
      para += line;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  flush();
  return blocks;
}

std::string open_tags(const std::vector<std::string>& open) {
  std::string out;
  for (const auto& tag : open) out += "<" + tag + ">";
  return out;
}

std::string close_tags(const std::vector<std::string>& open) {
  std::string out;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    // Attributes belong to the opening tag alone, so the name ends at the first space.
    const auto name_end = it->find(' ');
    out += "</" + it->substr(0, name_end) + ">";
  }
  return out;
}

}  // namespace

// Lengths count bytes of text, not of markup. From kPieceText on, a piece ends just after the next
// space or newline; a run without one is cut at kMaxPieceText, or later if a mark stands there,
// but marks delay the cut no further than twice that length.
size_t MarkupPieces::piece_end(size_t from) const {
  const std::string_view m = markup_;
  size_t text = 0;
  for (size_t at = from; at < m.size();) {
    const MarkupStep step = step_at(m, at);
    const bool long_run = text >= kMaxPieceText && (!is_mark(step.ch) || text >= 2 * kMaxPieceText);
    if (!step.tag && long_run) return at;
    at += step.length;
    text += step.text_length;
    if (!step.tag && (step.ch == ' ' || step.ch == '\n') && text >= kPieceText) return at;
  }
  return m.size();
}

std::string MarkupPieces::next() {
  const size_t end = piece_end(pos_);
  last_start_ = pos_;
  last_open_ = open_;
  // Opening tags come from the state before the slice, closing tags from the state after it.
  // "<b>aaa bbb</b>" cut after the space gives "<b>aaa </b>" and "<b>bbb</b>".
  std::string piece = open_tags(open_);
  for (size_t at = pos_; at < end;) {
    const MarkupStep step = step_at(markup_, at);
    follow_tag(markup_, at, step, open_);
    at += step.length;
  }
  piece.append(markup_, pos_, end - pos_);
  piece += close_tags(open_);
  pos_ = end;
  return piece;
}

// `text_offset` counts text bytes from the start of the last piece; the tags next() added hold no
// text and do not shift it. The walk is repeated from there to rebuild the open tags.
void MarkupPieces::resume_at(size_t text_offset) {
  pos_ = last_start_;
  open_ = last_open_;
  for (size_t text = 0; pos_ < markup_.size();) {
    const MarkupStep step = step_at(markup_, pos_);
    // Tags at the offset are still followed: in "<b>ab</b>cd", offset 2 resumes at "cd" with
    // nothing open.
    if (!step.tag && text >= text_offset) break;
    follow_tag(markup_, pos_, step, open_);
    pos_ += step.length;
    text += step.text_length;
  }
}

std::vector<TextBlock> transcript_blocks(const std::string& transcript) {
  auto tokens = transcript_tokens(transcript);
  bool plain = true;
  for (const auto& t : tokens) plain = plain && t.kind == MarkupToken::kText;
  // Here newlines carry the layout, whereas BlockBuilder treats them as blanks.
  if (plain) {
    std::string text;
    for (const auto& t : tokens) text += t.text;
    return plain_blocks(text);
  }
  BlockBuilder b;
  for (const auto& t : tokens) {
    const bool open = t.kind == MarkupToken::kOpen;
    if (t.kind == MarkupToken::kText) {
      b.text(t.text);
    } else if (t.tag == MarkupTag::kBr) {
      b.line_break();
    } else if (const char* tag = pango_tag(t.tag)) {
      open ? b.open_inline(tag) : b.close_inline(tag);
    } else if (t.tag == MarkupTag::kUl || t.tag == MarkupTag::kOl) {
      open ? b.open_list(t.tag == MarkupTag::kOl) : b.close_list();
    } else if (t.tag == MarkupTag::kLi && open) {
      b.open_item();
    } else {
      b.flush();  // p, div, and the end of an item
    }
  }
  return b.finish();
}

}  // namespace quillet
