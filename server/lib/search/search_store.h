// SQL of the story search index: an FTS5 table of each story's texts (case- and
// accent-insensitive), kept in step with the stories table inside the same transactions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"

namespace quillet {

// Creates the index tables; the schema step of the migration that introduces search.
extern const char* const kSearchSchemaSql;
// Rebuilds the index in the form that ranks without reading word positions (and knows which
// stories are published); the schema step of the migration after it, whose data step is
// index_all_stories.
extern const char* const kSearchByColumnSql;
// The same index with longer prefixes indexed whole; the schema step of the migration after it,
// whose data step is index_all_stories.
extern const char* const kSearchLongerPrefixesSql;
// The same index with our own word splitter (the one other engines use too); the schema step of
// the migration after it, whose data step is index_all_stories.
extern const char* const kSearchOwnWordsSql;

// Puts (or replaces) the story's texts in the index. Run in the transaction that saves it.
void index_story(Db& db, const std::string& id, const nlohmann::json& doc);
// Takes the story out of the index (deleting the story does it too).
void unindex_story(Db& db, const std::string& id);
// Indexes every stored story; the data step of the migration that introduces search.
void index_all_stories(Db& db);

struct SearchHit {
  std::string id;
  std::string status;
  std::string story_name;
  std::string owner_name;
  std::string user_name;
  std::string place;
  std::string category;
  std::string start_date;
  std::optional<std::string> published_at;
  std::string updated_at;
  std::string snippet;  // matched words between kMarkOpen and kMarkClose, nothing escaped
};

// The stories holding every word that the user typed (the last one also as a prefix), best
// first, at most `limit`; drafts only when `drafts_too`. Nothing typed finds nothing.
std::vector<SearchHit> search_stories(Db& db, std::string_view typed, bool drafts_too, int limit);

}  // namespace quillet
