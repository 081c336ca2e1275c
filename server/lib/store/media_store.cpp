/*
 * Reads and writes the media table through statements borrowed from the caller's connection. Rows
 * leave it in two ways: forget_unreferenced_media tests the given names one by one, while
 * forget_unused_media repeats, inside its own transaction, the test that unused_media listed by.
 * Both delete rows only and report what went, so that the caller can remove the files.
 */
#include "store/media_store.h"

#include "support/support.h"

namespace quillet {

// The columns have no default, so rows that were there before hold NULL, which media_checksum
// reads as empty strings.
const char* const kMediaChecksumsSql = R"sql(
ALTER TABLE media ADD COLUMN sha256 TEXT;
ALTER TABLE media ADD COLUMN file_stamp TEXT;
CREATE INDEX media_sha256 ON media(sha256);
)sql";

void insert_media(Db& db, const std::string& name, const std::string& kind, const std::string& mime,
                  const StoredFile& file) {
  // The name is the primary key, so recording one twice throws DbError instead of replacing the
  // row.
  Stmt(db,
       "INSERT INTO media (name, kind, mime, size, created_at, sha256, file_stamp) "
       "VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind(1, name)
      .bind(2, kind)
      .bind(3, mime)
      .bind(4, file.size)
      .bind(5, now_iso())
      .bind(6, file.sha256)
      .bind(7, file.stamp)
      .run();
}

std::optional<StoredFile> media_checksum(Db& db, const std::string& name) {
  Stmt st(db, "SELECT size, sha256, file_stamp FROM media WHERE name = ?");
  st.bind(1, name);
  if (!st.step()) return std::nullopt;
  return StoredFile{st.int64(0), st.nullable_text(1).value_or(""), st.nullable_text(2).value_or("")};
}

void set_media_checksum(Db& db, const std::string& name, const std::string& sha256,
                        const std::string& stamp) {
  Stmt(db, "UPDATE media SET sha256 = ?, file_stamp = ? WHERE name = ?")
      .bind(1, sha256)
      .bind(2, stamp)
      .bind(3, name)
      .run();
}

std::vector<std::string> media_with_checksum(Db& db, const std::string& kind,
                                             const std::string& sha256) {
  Stmt st(db, "SELECT name FROM media WHERE sha256 = ? AND kind = ? ORDER BY created_at, name");
  st.bind(1, sha256).bind(2, kind);
  std::vector<std::string> names;
  while (st.step()) names.push_back(st.text(0));
  return names;
}

std::optional<std::string> media_kind(Db& db, const std::string& name) {
  Stmt st(db, "SELECT kind FROM media WHERE name = ?");
  st.bind(1, name);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

std::vector<std::string> forget_unreferenced_media(Db& db, const std::vector<std::string>& names,
                                                   const std::string& keep) {
  std::vector<std::string> removed;
  Stmt still_used(db,
                  "SELECT 1 FROM story_media WHERE name = ?1 "
                  "UNION ALL SELECT 1 FROM takes WHERE upload_name = ?1 LIMIT 1");
  Stmt forget(db, "DELETE FROM media WHERE name = ?");
  for (const auto& name : names) {
    if (name == keep) continue;
    // SQLite refuses new values on a statement that has been stepped and not reset.
    still_used.reset();
    still_used.bind(1, name);
    if (still_used.step()) continue;
    forget.reset();
    forget.bind(1, name).run();
    // A name without a row, or one repeated in the list, deletes nothing and is not reported.
    if (db.changes() > 0) removed.push_back(name);
  }
  return removed;
}

namespace {

// Without the IS NOT NULL filter, a single take with no upload_name would make NOT IN true for no
// row. Times compare as text, so the cutoff must be written in the same format as the stored ones;
// a time equal to it counts as still in use. A NULL used_at leaves created_at to decide.
constexpr const char* kUnused =
    "name NOT IN (SELECT name FROM story_media) "
    "AND name NOT IN (SELECT upload_name FROM takes WHERE upload_name IS NOT NULL) "
    "AND created_at < ?1 AND (used_at IS NULL OR used_at < ?1)";

}  // namespace

void touch_media(Db& db, const std::vector<std::string>& names, const std::string& at) {
  Stmt st(db, "UPDATE media SET used_at = ? WHERE name = ?");
  for (const auto& name : names) {
    st.reset();
    st.bind(1, at).bind(2, name).run();
  }
}

std::vector<std::string> unused_media(Db& db, const std::string& cutoff) {
  Stmt st(db, std::string("SELECT name FROM media WHERE ") + kUnused);
  st.bind(1, cutoff);
  std::vector<std::string> names;
  while (st.step()) names.push_back(st.text(0));
  return names;
}

bool forget_unused_media(Db& db, const std::string& name, const std::string& cutoff) {
  return in_transaction(db, [&] {
    // The condition is tested again within the DELETE, so an upload referenced since it was listed
    // stays. kUnused takes the cutoff as ?1, hence the name is ?2.
    Stmt(db, std::string("DELETE FROM media WHERE name = ?2 AND ") + kUnused)
        .bind(1, cutoff)
        .bind(2, name)
        .run();
    return db.changes() > 0;
  });
}

}  // namespace quillet
