// The PDF export: A4 pages laid out with pango on a cairo PDF surface.
#pragma once

#include <string>

#include "exports/exports.h"

namespace quillet {

// Renders `story` as a PDF document (no audio); photos come from `load`, missing or undecodable
// ones are left out. Throws std::runtime_error when cairo fails.
std::string render_story_pdf(const ExportStory& story, const MediaLoader& load);

}  // namespace quillet
