// The PDF export, laid out as a book: a cover, a contents page, each chapter from a new page with
// its photos beside the text, running heads and page numbers, and, for a story published on the
// hosted edition, a QR code by each recorded chapter that plays the teller's voice there.
#pragma once

#include <string>

#include "exports/exports.h"
#include "exports/pdf_page.h"

namespace quillet {

// Renders `story` as a PDF book of `size` pages (no audio); photos come from `load`, missing or
// undecodable ones are left out. Throws std::runtime_error when cairo fails.
std::string render_story_pdf(const ExportStory& story, const MediaLoader& load,
                             PageSize size = PageSize::kA4);

}  // namespace quillet
