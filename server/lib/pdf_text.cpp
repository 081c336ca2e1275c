/*
 * Turns a transcript into text blocks whose markup uses Pango's b, i and u tags. The tokens decide
 * the route: text alone is split into paragraphs at blank lines with its line breaks kept, while
 * anything with tags goes through BlockBuilder, which collapses blanks and starts blocks at
 * paragraph, list and item boundaries. Both routes escape &, < and >, so transcript text cannot be
 * read as markup.
 */
#include "pdf_text.h"

#include "sanitizer.h"

namespace quillet {
namespace {

// A null result tells the caller that the tag is not inline formatting. The results are string
// literals, so the builder can store the bare pointers.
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
  void text(const std::string& t) {
    for (char c : t) {
      bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
      if (space) {
        // A run of blanks is only noted here and written as one space when more text follows, so
        // blanks at the start or end of a block vanish.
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
    // A break before any text is dropped, so no block begins with an empty line.
    if (has_text_) current_.markup += '\n';
  }
  void open_inline(const char* tag) {
    if (pending_space_) current_.markup += ' ';  // the blank stays outside the formatting
    pending_space_ = false;
    inline_.push_back(tag);
    current_.markup += std::string("<") + tag + ">";
  }
  // Closes the innermost open tag, whichever one is named, so the markup stays nested. A pending
  // blank is left waiting and lands after the tag: "<b>a </b>c" becomes "<b>a</b> c".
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
    // An item outside any list gets a bulleted list of its own.
    if (lists_.empty()) lists_.push_back({false});
    List& l = lists_.back();
    // Set after flush(), which resets current_. Numbers count per list, so a nested list starts at
    // 1 and the outer one then continues where it was.
    current_.bullet = l.ordered ? std::to_string(l.next++) + "." : "•";
    current_.depth = static_cast<int>(lists_.size());
  }
  void flush() {
    for (auto it = inline_.rbegin(); it != inline_.rend(); ++it) {
      current_.markup += std::string("</") + *it + ">";
    }
    while (!current_.markup.empty() && current_.markup.back() == '\n') current_.markup.pop_back();
    // Tags alone do not make a block: has_text_ keeps empty paragraphs and items out of the
    // result.
    if (has_text_) blocks_.push_back(current_);
    current_ = {};
    has_text_ = false;
    pending_space_ = false;
    // Formatting that spans blocks is reopened here: bold around two paragraphs gives each its own
    // complete <b>...</b> pair.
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

// "a\nb\n\nc" gives two blocks, "a\nb" and "c". A line holding only blanks or a carriage return
// also separates paragraphs.
std::vector<TextBlock> plain_blocks(const std::string& text) {
  std::vector<TextBlock> blocks;
  std::string para;
  auto flush = [&] {
    // If the paragraph is all blanks, both searches find nothing and no block is added.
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
  // The last paragraph has no blank line after it and would be lost without this.
  flush();
  return blocks;
}

}  // namespace

std::vector<TextBlock> transcript_blocks(const std::string& transcript) {
  auto tokens = transcript_tokens(transcript);
  bool plain = true;
  // An empty token list counts as plain too and gives no blocks.
  for (const auto& t : tokens) plain = plain && t.kind == MarkupToken::kText;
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
