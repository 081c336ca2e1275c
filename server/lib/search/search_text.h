// What the search index holds for a story, and how a user's words become an index query.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The indexed texts of one story, markup removed.
struct SearchText {
  std::string story_name;
  std::string user_name;
  std::string place;
  std::string category;
  std::string summary;
  std::string chapter_titles;  // chapter titles and legacy section titles, one per line
  std::string transcripts;     // every chapter's text as a reader sees it, one chapter per paragraph
};

// The chapters' texts are indexed in this many parts, so that a snippet reads only the part
// that holds the words.
inline constexpr size_t kTranscriptParts = 8;

// `text` cut into at most kTranscriptParts pieces of about equal length (none under 2 KB but
// the last), each cut before a blank (or, in a long run without any, at a character boundary),
// so that words stay whole.
std::array<std::string_view, kTranscriptParts> transcript_parts(std::string_view text);

// The texts to index for a stored story document (the record without id and timestamps).
SearchText search_text_of(const nlohmann::json& doc);

// Whether the stored story document is published (else it is a draft).
bool is_published_story(const nlohmann::json& doc);

// Longest query text considered (bytes) and most words taken from it; the rest is ignored.
inline constexpr size_t kMaxQueryBytes = 256;
inline constexpr size_t kMaxQueryWords = 12;

// The words of what a user typed: runs of letters and digits (any non-ASCII character counts
// as one), at most kMaxQueryWords of them from its first kMaxQueryBytes. ASCII punctuation,
// quotes and operators only separate them, so no query syntax of the user's survives.
std::vector<std::string> search_words_of(std::string_view typed);

// Marks that the index puts around matched words in a snippet; never present in indexed text.
inline constexpr const char* kMarkOpen = "\x01";
inline constexpr const char* kMarkClose = "\x02";

// A snippet as HTML: every character escaped, the index's marks turned into <mark> elements.
std::string snippet_html(std::string_view raw);

}  // namespace quillet
