// The index engine's pieces that the search queries call: the index's word splitter and the
// ranking functions.
#pragma once

#include "store/db.h"

namespace quillet {

// Registers on `db` the index's word splitter (search/words_tokenizer.h) and the functions of
// the search queries: story_rank(story_search, 'IDF1 IDF2'), a score where lower is better (bm25 of the query's first phrases, weighted by the idf given for
// each, over the columns each appears in, weighted by column, without the story's length), and
// story_hit_column(story_search), the column whose text best shows why the story matched.
void register_search_functions(Db& db);

}  // namespace quillet
