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

Store::Store(const fs::path& data_dir, const fs::path& media_dir)
    : data_dir_(data_dir),
      media_dir_(media_dir.empty() ? data_dir : media_dir),
      uploads_dir_(media_dir_ / "uploads"),
      db_file_(data_dir / "quillet.db") {
  fs::create_directories(uploads_dir_);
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
    std::filesystem::path file;
  };
  thread_local std::unordered_map<const Store*, Connection> connections;
  auto& conn = connections[this];
  // A connection left by an earlier store at the same address names another file.
  if (conn.db && conn.file.native() != db_file_.native()) conn.db.reset();
  if (!conn.db) {
    conn.db = std::make_unique<Db>(db_file_);
    conn.file = db_file_;
    register_search_functions(*conn.db);
  }
  return *conn.db;
}

}  // namespace quillet
