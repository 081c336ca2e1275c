#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <unordered_map>

namespace quillet {

namespace fs = std::filesystem;

Store::Store(const fs::path& data_dir)
    : data_dir_(data_dir), uploads_dir_(data_dir / "uploads"), db_file_(data_dir / "quillet.db") {
  fs::create_directories(uploads_dir_);
  // Create the file owner-only before SQLite opens it; SQLite keeps these permissions for the
  // WAL and shared-memory files too.
  const int fd = ::open(db_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  apply_migrations(db());
}

Db& Store::db() {
  thread_local std::unordered_map<const Store*, std::unique_ptr<Db>> connections;
  auto& conn = connections[this];
  if (!conn) conn = std::make_unique<Db>(db_file_);
  return *conn;
}

}  // namespace quillet
