// The HTML export: one self-contained file (styles inline, media as data URIs, no script).
#pragma once

#include <string>

#include "exports.h"

namespace quillet {

// Renders `story` as a complete HTML document; media come from `load` (missing ones are left out).
std::string render_story_html(const ExportStory& story, const MediaLoader& load);
// The same page linking its media (LoadedMedia::href) instead of embedding them: the stories of a
// library backup, which sit beside their media folder.
std::string render_linked_story_html(const ExportStory& story, const MediaLoader& load);

}  // namespace quillet
