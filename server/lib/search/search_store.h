// SQL of the story search index: an FTS5 table of each story's texts (case- and
// accent-insensitive), kept in step with the stories table inside the same transactions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace quillet {

// Creates the index tables; the schema step of the migration that introduces search.
extern const char* const kSearchSchemaSql;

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

// The stories matching `query` (index query syntax, see search_query_of), best first, at most
// `limit`; drafts only when `drafts_too`.
std::vector<SearchHit> search_stories(Db& db, const std::string& query, bool drafts_too,
                                      int limit);

}  // namespace quillet
