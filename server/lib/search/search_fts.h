// The index engine's own pieces that search needs from C++: its word splitter (the same one
// the index uses, so query words and snippets see exactly the index's words) and the ranking
// functions that the search queries call.
#pragma once

#include <sqlite3.h>

#include <string_view>
#include <type_traits>

#include "store/db.h"

namespace quillet {

// Splits text into the index's words: letters and digits, lower case, accents removed.
class IndexWords {
 public:
  // Throws DbError when the connection has no such splitter.
  explicit IndexWords(Db& db);
  ~IndexWords();
  IndexWords(const IndexWords&) = delete;
  IndexWords& operator=(const IndexWords&) = delete;

  // Calls on_word(word, start, end) with each word (folded), its first byte and the byte after
  // it in the text, until it answers false.
  template <class OnWord>
  void split(std::string_view text, OnWord&& on_word) {
    run(text, &on_word, [](void* ctx, int, const char* word, int size, int start, int end) {
      return (*static_cast<std::remove_reference_t<OnWord>*>(ctx))(
                 std::string_view(word, static_cast<size_t>(size)), start, end)
                 ? SQLITE_OK
                 : SQLITE_DONE;
    });
  }

 private:
  using TokenCallback = int (*)(void*, int, const char*, int, int, int);
  void run(std::string_view text, void* ctx, TokenCallback callback);

  fts5_tokenizer api_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

// Registers on `db` the functions of the search queries: story_rank(story_search, 'IDF1 IDF2'),
// a score where lower is better (bm25 of the query's first phrases, weighted by the idf given for
// each, over the columns each appears in, weighted by column, without the story's length), and
// story_hit_column(story_search), the column whose text best shows why the story matched.
void register_search_functions(Db& db);

}  // namespace quillet
