// The search index's word splitter as a loadable extension of the sqlite3 shell, so that the
// benchmark (and an operator's shell) can read and fill the index: .load path/to/search_words_ext
#include <sqlite3.h>

#include "search/words_tokenizer.h"

extern "C" int sqlite3_extension_init(sqlite3* db, char**, const sqlite3_api_routines*) {
  return quillet::register_words_tokenizer(db);
}
