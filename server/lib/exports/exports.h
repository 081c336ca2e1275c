// Story exports: one self-contained HTML file, or a PDF document. Both show what the reader page
// shows: the story head, then each section whose recording, photos or text the author included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handler.h"

namespace quillet {

struct ExportSection {
  std::string key;
  std::string title;
  std::string meta;       // place and date range joined by " · ", or empty
  std::string audio_url;  // empty when the recording is absent or not included
  std::vector<std::string> photos;
  std::string transcript;  // the stored text when included, else empty
  std::string word_timings;  // the recording's spoken words' times (JSON) when both are shown
  std::string question;  // the interview question above the title; empty without one or when equal
};

// A story as it is exported, with every text in the chosen interface language.
struct ExportStory {
  std::string id;
  std::string lang;  // "pt", "en" or "it"
  std::string category;
  std::string title;
  std::string byline;      // teller · place · publication date (empty parts left out)
  std::string date_range;  // or empty
  std::string summary;
  std::string transcript_label;
  std::vector<ExportSection> sections;
  // The book's cover and contents.
  std::string teller, place;  // as stored, trimmed
  std::string cover_photo;    // upload URL of the cover's photo, or empty for none
  std::string contents_label, chapter_label, listen_label, listen_hint;
  // The story's reader address on the hosted edition, when it was published there: each chapter
  // with a recording then leads to it (`listen_address`).
  std::string hosted_url;
};

// Where the hosted edition plays `section`'s recording: the hosted reader at that chapter, or ""
// when the story is not on the hosted edition or the chapter has no recording.
std::string listen_address(const ExportStory& story, const ExportSection& section);

// A stored upload: its bytes in memory, or the file that holds them.
struct LoadedMedia {
  std::string mime{};
  std::string bytes{};
  std::string href{};  // when set, the page links to this relative address instead of the bytes
  std::filesystem::path file{};  // when set, the bytes are read from here as the page is sent
  std::uint64_t file_size = 0;
  std::shared_ptr<const void> file_owner{};  // keeps `file` (a copy of an object) while needed
};
// Reads the upload behind a URL; nothing when it is not one of this server's uploads or is gone.
using MediaLoader = std::function<std::optional<LoadedMedia>(const std::string& url)>;

// Builds the export view of a stored story record, with the labels of `lang`.
ExportStory export_view(const json& story, const std::string& lang);

// A date range as the reader writes it ("03/1990 – On-going"), or "" when both ends are empty.
std::string date_range(const std::string& start, const std::string& end, const std::string& lang);

// "31 de janeiro de 2026" / "January 31, 2026" / "31 gennaio 2026" for an ISO timestamp.
std::string long_date(const std::string& iso, const std::string& lang);

// The attachment file name: the story's name reduced to safe characters, else its id.
std::string export_file_name(const json& story, const std::string& extension);

void get_export_html(App& app, const Request& req, Response& res);
void get_export_pdf(App& app, const Request& req, Response& res);

}  // namespace quillet
