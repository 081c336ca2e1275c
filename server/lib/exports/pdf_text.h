// A transcript turned into the paragraphs and list items of the PDF export, as pango markup.
#pragma once

#include <string>
#include <vector>

namespace quillet {

struct TextBlock {
  std::string markup;  // pango markup: <b>, <i>, <u>, escaped text, "\n" for line breaks
  std::string bullet;  // "•" or "3." for a list item, empty for a paragraph
  int depth = 0;       // list nesting (1 for a top-level item)
};

// Walks pango markup made by the exporter (<b>, <i>, <u>, entities, text) in pieces that pango lays
// out in bounded time, so that a paragraph, title or word of any length costs time in proportion
// to its length. A piece ends at a blank once it holds a few hundred bytes of text, or between two
// characters (never before a combining mark, unless a run of them is itself too long) when no
// blank comes. Each piece is whole markup: the formatting open at its start is opened again.
class MarkupPieces {
 public:
  explicit MarkupPieces(std::string markup) : markup_(std::move(markup)) {}

  bool done() const { return pos_ >= markup_.size(); }
  // The next piece; the walk moves to its end.
  std::string next();
  // Moves back into the piece `next` gave last, to `text_offset` bytes of its text (where a line
  // that was not drawn begins), so the next piece starts there.
  void resume_at(size_t text_offset);

 private:
  size_t piece_end(size_t from) const;

  std::string markup_;
  size_t pos_ = 0;
  std::vector<std::string> open_;  // tags open at pos_
  size_t last_start_ = 0;
  std::vector<std::string> last_open_;
};

// Text bytes a piece holds before it ends at the next blank, and at most when no blank comes.
inline constexpr size_t kPieceText = 600;
inline constexpr size_t kMaxPieceText = 1200;

// The blocks of a transcript in transcript markup, or of a plain-text one (blank lines part
// paragraphs, single line breaks stay). Blocks without visible text are left out.
std::vector<TextBlock> transcript_blocks(const std::string& transcript);

}  // namespace quillet
