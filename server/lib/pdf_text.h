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

// The blocks of a transcript in transcript markup, or of a plain-text one (blank lines part
// paragraphs, single line breaks stay). Blocks without visible text are left out.
std::vector<TextBlock> transcript_blocks(const std::string& transcript);

}  // namespace quillet
