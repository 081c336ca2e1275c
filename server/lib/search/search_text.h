// What the search index holds for a story, and how a user's words become an index query.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

// The texts to index for a stored story document (the record without id and timestamps).
SearchText search_text_of(const nlohmann::json& doc);

// Longest query text considered (bytes) and most words taken from it; the rest is ignored.
inline constexpr size_t kMaxQueryBytes = 256;
inline constexpr size_t kMaxQueryWords = 12;

// The index query for what a user typed: every word quoted, so no query syntax of theirs
// reaches the index; the last word also matches as a prefix (the word being typed). Empty when
// the text holds no word.
std::string search_query_of(std::string_view typed);

// Marks that the index puts around matched words in a snippet; never present in indexed text.
inline constexpr const char* kMarkOpen = "\x01";
inline constexpr const char* kMarkClose = "\x02";

// A snippet as HTML: every character escaped, the index's marks turned into <mark> elements.
std::string snippet_html(std::string_view raw);

}  // namespace quillet
