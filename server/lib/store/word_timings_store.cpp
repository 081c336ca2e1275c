/*
 * Keeps one row of word times per recording, passing the JSON text through unparsed in both
 * directions.
 */
#include "store/word_timings_store.h"

namespace quillet {

// The foreign key needs the media table to exist first; it refuses words for an unknown upload and
// deletes them along with its row.
const char* const kWordTimingsSchemaSql = R"sql(
CREATE TABLE recording_words (
  name TEXT PRIMARY KEY REFERENCES media(name) ON DELETE CASCADE,
  words TEXT NOT NULL
);
)sql";

void save_word_timings(Db& db, const std::string& name, const std::string& words_json) {
  Stmt(db,
       "INSERT INTO recording_words (name, words) VALUES (?, ?) "
       "ON CONFLICT (name) DO UPDATE SET words = excluded.words")
      .bind(1, name)
      .bind(2, words_json)
      .run();
}

std::optional<std::string> word_timings(Db& db, const std::string& name) {
  Stmt st(db, "SELECT words FROM recording_words WHERE name = ?");
  st.bind(1, name);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

}  // namespace quillet
