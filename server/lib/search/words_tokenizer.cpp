/*
 * Plugs for_each_word into SQLite's FTS5, so that each word reaches the engine folded but with the
 * byte offsets it has in the original text. Registration first fetches the connection's fts5_api,
 * then hands it the three callbacks, of which tokenize does the real work.
 */
#include "search/words_tokenizer.h"

#include <algorithm>

#include "search/words.h"

namespace quillet {
namespace {

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// The tokenizer keeps no state: every instance is this one object.
struct Fts5Tokenizer* the_tokenizer() {
  // Only the address matters: it is handed out as the handle and never read through, so destroy
  // has nothing to free.
  static char instance;
  return reinterpret_cast<Fts5Tokenizer*>(&instance);
}

int create(void*, const char**, int args, Fts5Tokenizer** out) {
  if (args != 0) return SQLITE_ERROR;  // no options
  *out = the_tokenizer();
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer*) {}

int tokenize(Fts5Tokenizer*, void* ctx, int, const char* text, int size, TokenCallback on_token) {
  int rc = SQLITE_OK;
  const std::string_view view(text ? text : "", static_cast<size_t>(std::max(size, 0)));
  for_each_word(view, [&](std::string_view word, size_t start, size_t end) {
    rc = on_token(ctx, 0, word.data(), static_cast<int>(word.size()), static_cast<int>(start),
                  static_cast<int>(end));
    return rc == SQLITE_OK;
  });
  // SQLITE_DONE from the callback ends the walk early without counting as an error; other codes go
  // back to the caller.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

fts5_api* fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
    // The query writes the API's address through this bound pointer; `api` stays null when that
    // fails.
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  return api && api->iVersion >= 2 ? api : nullptr;
}

}  // namespace

int register_words_tokenizer(sqlite3* db) {
  fts5_api* api = fts5_api_of(db);
  if (!api) return SQLITE_ERROR;
  static fts5_tokenizer methods = {create, destroy, tokenize};
  return api->xCreateTokenizer(api, kWordsTokenizer, nullptr, &methods, nullptr);
}

}  // namespace quillet
