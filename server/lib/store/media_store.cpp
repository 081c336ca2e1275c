#include "store/media_store.h"

#include "support.h"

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

}  // namespace quillet
