#include <iterator>

#include "search/search_store.h"
#include "store/media_store.h"
#include "store/pg/pg_migrations.h"
#include "store/store.h"
#include "store/word_timings_store.h"

namespace quillet {
namespace {

// One schema step: SQL, then optionally a step in code (filling a new table from old rows).
struct Migration {
  constexpr Migration(const char* sql, void (*fill)(Db&) = nullptr) : sql(sql), fill(fill) {}
  const char* sql;
  void (*fill)(Db&);
};

// Append-only: never edit or reorder an entry that has shipped; add a new one instead.
const Migration kMigrations[] = {
    // 1: accounts, sessions, settings, stories, media, translations, hosted copies.
    R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL
);
CREATE TABLE settings (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE stories (
  id TEXT PRIMARY KEY,
  owner_name TEXT NOT NULL,
  status TEXT NOT NULL,
  story_name TEXT NOT NULL DEFAULT '',
  user_name TEXT NOT NULL DEFAULT '',
  place TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL DEFAULT '',
  start_date TEXT NOT NULL DEFAULT '',
  published_at TEXT,
  updated_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  doc TEXT NOT NULL
);
CREATE INDEX stories_status ON stories(status);
CREATE TABLE story_media (
  story_id TEXT NOT NULL REFERENCES stories(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  PRIMARY KEY (story_id, name)
);
CREATE INDEX story_media_name ON story_media(name);
CREATE TABLE media (
  name TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE translations (
  story_id TEXT NOT NULL REFERENCES stories(id) ON DELETE CASCADE,
  lang TEXT NOT NULL,
  version TEXT NOT NULL,
  doc TEXT NOT NULL,
  PRIMARY KEY (story_id, lang)
);
CREATE TABLE hosted_copies (
  story_id TEXT PRIMARY KEY REFERENCES stories(id) ON DELETE CASCADE,
  hosted_base TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  remote_url TEXT NOT NULL
);
)sql",
    // 2: takes in progress: recordings sent in parts while they are made (files in DATA_DIR/takes).
    R"sql(
CREATE TABLE takes (
  id TEXT PRIMARY KEY,
  owner_name TEXT NOT NULL,
  story_id TEXT NOT NULL DEFAULT '',
  chapter_key TEXT NOT NULL DEFAULT '',
  format TEXT NOT NULL,
  sample_rate INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  chunks INTEGER NOT NULL DEFAULT 0,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  started_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  upload_name TEXT
);
CREATE INDEX takes_owner ON takes(owner_name);
)sql",
    // 3: when an upload was last referenced or stopped being referenced (unused ones are swept).
    R"sql(
ALTER TABLE media ADD COLUMN used_at TEXT;
)sql",
    // 4: the story search index (filled by migration 6, which rebuilds it).
    kSearchSchemaSql,
    // 5: the spoken words' times of transcribed recordings.
    kWordTimingsSchemaSql,
    // 6: the search index by column (filled by migration 7, which rebuilds it).
    kSearchByColumnSql,
    // 7: the search index with prefixes of 5 and 6 letters too, with the stories already stored.
    {kSearchLongerPrefixesSql, index_all_stories},
    // 8: each upload's SHA-256 and the stamp of the file it was computed from (older uploads get
    // theirs at the next backup).
    kMediaChecksumsSql,
    // 9: each account's interview questions: its own, and its edits and hidden marks on the
    // built-in ones.
    R"sql(
CREATE TABLE interview_questions (
  owner_name TEXT NOT NULL COLLATE NOCASE,
  key TEXT NOT NULL,
  theme TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL DEFAULT '',
  hidden INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (owner_name, key)
);
)sql",
    // 10: the search index split into words by our own splitter, with the stories already stored.
    {kSearchOwnWordsSql, index_all_stories},
};

int user_version(Db& db) {
  Stmt st(db, "PRAGMA user_version");
  return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

}  // namespace

int schema_version(Db& db) {
  return db.engine() == Engine::postgres ? pg::schema_version(db.pg()) : user_version(db);
}

int latest_schema_version() { return static_cast<int>(std::size(kMigrations)); }

void apply_migrations(Db& db) {
  if (db.engine() == Engine::postgres) return pg::apply_migrations(db.pg(), pg::hosted_schema());
  const int count = static_cast<int>(std::size(kMigrations));
  for (int v = user_version(db); v < count; ++v) {
    Tx tx(db);
    if (user_version(db) > v) continue;  // another process got there first
    const Migration& m = kMigrations[static_cast<size_t>(v)];
    db.exec(m.sql);
    if (m.fill) m.fill(db);
    db.exec("PRAGMA user_version = " + std::to_string(v + 1));
    tx.commit();
  }
}

}  // namespace quillet
