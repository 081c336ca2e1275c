// The search index's word splitter (search/words.h) as a tokenizer of SQLite's full-text engine,
// so that the index, the queries and the snippets all see the same words.
#pragma once

#include <sqlite3.h>

namespace quillet {

// The tokenizer's name in the index's definition: tokenize = 'story_words'.
inline constexpr const char* kWordsTokenizer = "story_words";

// Registers the tokenizer on `db`; answers an SQLite error code (SQLITE_OK when done).
int register_words_tokenizer(sqlite3* db);

}  // namespace quillet
