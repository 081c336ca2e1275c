#include "store/media_store.h"

#include "support/support.h"

namespace quillet {

void insert_media(Db& db, const std::string& name, const std::string& kind, const std::string& mime,
                  std::int64_t size) {
  Stmt(db, "INSERT INTO media (name, kind, mime, size, created_at) VALUES (?, ?, ?, ?, ?)")
      .bind(1, name)
      .bind(2, kind)
      .bind(3, mime)
      .bind(4, size)
      .bind(5, now_iso())
      .run();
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
  Stmt still_used(db, "SELECT 1 FROM story_media WHERE name = ? LIMIT 1");
  Stmt forget(db, "DELETE FROM media WHERE name = ?");
  for (const auto& name : names) {
    if (name == keep) continue;
    still_used.reset();
    still_used.bind(1, name);
    if (still_used.step()) continue;
    forget.reset();
    forget.bind(1, name).run();
    if (db.changes() > 0) removed.push_back(name);
  }
  return removed;
}

namespace {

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
  Tx tx(db);
  Stmt(db, std::string("DELETE FROM media WHERE name = ?2 AND ") + kUnused)
      .bind(1, cutoff)
      .bind(2, name)
      .run();
  const bool removed = db.changes() > 0;
  tx.commit();
  return removed;
}

}  // namespace quillet
