#include "store/store.h"

#include "backups/snapshots.h"
#include "search/search_fts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <unordered_map>

namespace quillet {

namespace fs = std::filesystem;

Store::Store(const fs::path& data_dir, const fs::path& media_dir, std::string database_url)
    : data_dir_(data_dir),
      media_dir_(media_dir.empty() ? data_dir : media_dir),
      uploads_dir_(media_dir_ / "uploads"),
      db_file_(data_dir / "quillet.db"),
      database_url_(std::move(database_url)) {
  fs::create_directories(uploads_dir_);
  fs::create_directories(media_dir_ / "takes");  // takes are opened before any clean-up runs
  if (engine() == Engine::postgres) {
    apply_migrations(db());  // snapshots are the operator's (pg_dump) in this mode
    return;
  }
  // Create the file owner-only before SQLite opens it; SQLite keeps these permissions for the
  // WAL and shared-memory files too.
  const int fd = ::open(db_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  snapshot_before_migration();
  apply_migrations(db());
}

std::unique_ptr<Db> Store::open_db() const {
  if (engine() == Engine::postgres) return Db::postgres(database_url_);
  auto db = std::make_unique<Db>(db_file_);
  register_search_functions(*db);
  return db;
}

void Store::snapshot_before_migration() {
  const int version = schema_version(db());
  if (version == 0 || version >= latest_schema_version()) return;
  const auto file = take_snapshot(db_file_, snapshots_dir(),
                                  "before-migration-" + std::to_string(version + 1));
  prune_snapshots(snapshots_dir());
  std::cout << "snapshot: saved " << file.filename().string() << " before migrating" << std::endl;
}

Db& Store::db() {
  struct Connection {
    std::unique_ptr<Db> db;
    std::string where;  // the file or URL it was opened on
  };
  thread_local std::unordered_map<const Store*, Connection> connections;
  auto& conn = connections[this];
  const std::string& where = engine() == Engine::postgres ? database_url_ : db_file_.native();
  // A connection left by an earlier store at the same address names another database.
  if (conn.db && conn.where != where) conn.db.reset();
  if (!conn.db) {
    conn.db = open_db();
    conn.where = where;
  }
  return *conn.db;
}

}  // namespace quillet
