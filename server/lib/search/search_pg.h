// The story search index on PostgreSQL: each story's words (split and folded by search/words.h,
// as the SQLite index has them) with the text columns that hold them, prefixes of 3 to 6
// letters as words of their own, and the texts for snippets; searched and ranked in our own code
// (search/search_rank.h) so that both engines answer the same stories in the same order.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "search/search_rank.h"
#include "search/search_store.h"
#include "store/pg/pg_connection.h"

namespace quillet::search_pg {

// Puts (or replaces) the story's words and texts in the index. Run in the transaction that saves
// it. Throws PgError.
void index_story(pg::Connection& conn, const std::string& id, const nlohmann::json& doc);
// The same from the story's texts as the index has them (search/search_rank.h's columns).
void index_texts(pg::Connection& conn, const std::string& id,
                 const std::array<std::string_view, kSearchColumns>& texts, bool published);
// Takes the story out of the index (deleting the story does it too).
void unindex_story(pg::Connection& conn, const std::string& id);
// Indexes every stored story.
void index_all_stories(pg::Connection& conn);

// The stories holding every word that the user typed (the last one also as a prefix), best
// first, at most `limit`; drafts only when `drafts_too`. Nothing typed finds nothing.
std::vector<SearchHit> search_stories(pg::Connection& conn, std::string_view typed, bool drafts_too,
                                      int limit);

}  // namespace quillet::search_pg
