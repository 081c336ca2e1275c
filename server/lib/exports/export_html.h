// The HTML export: one self-contained file (styles inline, media as data URIs, no fetches; the
// only script, for read-along, allowed by its hash).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exports/exports.h"

namespace quillet {

// Takes the next piece of a page being sent; false once nobody reads it any more.
using PieceSink = std::function<bool(std::string_view piece)>;

// A page ready to send: rendered text, and after it (when `file` is set) the base64 of the first
// `file_size` bytes of that file, encoded only while the page is sent.
struct HtmlPiece {
  std::string text;
  std::filesystem::path file;
  std::uint64_t file_size = 0;
  std::shared_ptr<const void> file_owner;
};
struct HtmlPlan {
  std::vector<HtmlPiece> pieces;
  std::uint64_t length() const;  // of the whole page in bytes
};

// Renders `story`; media come from `load` (missing ones are left out). Media given by file stay
// on disk until the page is written. With `read_along_js` (read-along.js), chapters with word
// timings follow their recording word by word, by an inline script that the page's content
// policy allows by its hash alone.
HtmlPlan plan_story_html(const ExportStory& story, const MediaLoader& load,
                         std::string_view read_along_js = {});
// Reads a planned page front to back for an answer pulled by the client's pace.
class HtmlPageReader {
 public:
  explicit HtmlPageReader(std::shared_ptr<const HtmlPlan> plan);
  // Appends the page's next bytes, at most `max` and at least one while any remain (at least 4
  // for media: `max` below 4 still gives a whole base64 quantum); false when a file could not be
  // read as planned.
  bool read(size_t max, std::string& out);
  std::uint64_t position() const { return position_; }

 private:
  bool read_file(size_t max, std::string& out);
  std::shared_ptr<const HtmlPlan> plan_;
  size_t piece_ = 0;
  size_t text_at_ = 0;
  std::ifstream file_;
  bool file_open_ = false;
  std::uint64_t file_left_ = 0;
  std::uint64_t position_ = 0;
};

// Writes the page to `sink` in pieces of at most 64 KB, reading media a piece at a time; false when
// the sink refused or a file could not be read as planned (the page is then incomplete).
bool write_html_plan(const HtmlPlan& plan, const PieceSink& sink);

// Renders `story` as a complete HTML document in memory.
std::string render_story_html(const ExportStory& story, const MediaLoader& load);
// The same page linking its media (LoadedMedia::href) instead of embedding them: the stories of a
// library backup, which sit beside their media folder.
std::string render_linked_story_html(const ExportStory& story, const MediaLoader& load);

}  // namespace quillet
