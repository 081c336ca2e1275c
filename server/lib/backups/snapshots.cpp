/*
 * Copies a live database into a temporary file in the target directory, syncs it, then renames it
 * and syncs the directory, so a snapshot's name stands for a finished copy. Listing and pruning
 * work from file names alone. The scheduler ties these together on its own thread: an hourly check
 * of the newest snapshot's age, then a copy, then a prune. That thread holds `lock_` except while
 * waiting, and the destructor uses the same lock to set `stop_`.
 */
#include "backups/snapshots.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "support/support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "quillet-";
constexpr std::string_view kSuffix = ".db";
constexpr std::string_view kTempPrefix = ".tmp-snapshot-";

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, SqliteCloser>;

Connection open_connection(const fs::path& file, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before `rc` is checked: SQLite usually hands out a handle even when opening fails, and
  // it carries the error message and must be closed.
  Connection db(raw);
  if (rc != SQLITE_OK)
    throw std::runtime_error("cannot open " + file.string() + ": " +
                             (raw ? sqlite3_errmsg(raw) : "out of memory"));
  // Waits up to 10 seconds for another connection's lock before reporting busy.
  sqlite3_busy_timeout(raw, 10000);
  return db;
}

// Copies every page of `src` into `dest` in one step, so one read transaction sees them all.
void copy_database(sqlite3* src, sqlite3* dest) {
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", src, "main");
  if (!backup) throw std::runtime_error(std::string("snapshot failed: ") + sqlite3_errmsg(dest));
  const int step = sqlite3_backup_step(backup, -1);
  // Finishing comes before the check, so the backup object is released when the step failed too.
  const int finish = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE || finish != SQLITE_OK)
    throw std::runtime_error(std::string("snapshot failed: ") + sqlite3_errstr(step));
}

void sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) throw std::system_error(errno, std::generic_category(), "cannot sync " + path.string());
}

// "quillet-2026-01-31T090503.042Z-daily.db": the time without colons, so names sort in time.
std::string snapshot_name(const std::string& reason) {
  std::string time = now_iso();
  time.erase(std::remove(time.begin(), time.end(), ':'), time.end());
  return std::string(kPrefix) + time + "-" + reason + std::string(kSuffix);
}

// Something must stand between prefix and suffix, so at least 12 characters. Temporary files and
// SQLite's "-journal" or "-wal" companions do not match.
bool is_snapshot_name(const std::string& name) {
  return name.size() > kPrefix.size() + kSuffix.size() && name.rfind(kPrefix, 0) == 0 &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

fs::path take_snapshot(const fs::path& db_file, const fs::path& dir, const std::string& reason) {
  fs::create_directories(dir);
  // In `dir` itself, so that the rename stays within one file system and is atomic.
  const fs::path temp = dir / (std::string(kTempPrefix) + random_id(8));
  fs::path target = dir / snapshot_name(reason);
  while (fs::exists(target)) {  // two snapshots within one millisecond
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    target = dir / snapshot_name(reason);
  }
  try {
    {
      // Without SQLITE_OPEN_CREATE a missing database is an error, not a new empty file. The inner
      // block closes both connections before the copy is synced and renamed.
      Connection src = open_connection(db_file, SQLITE_OPEN_READWRITE);
      Connection dest = open_connection(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ::chmod(temp.c_str(), 0600);
      copy_database(src.get(), dest.get());
    }
    // Contents first, then the name, then the directory entry: renaming earlier could leave a
    // snapshot's name on an incomplete file after a crash.
    sync_path(temp, O_RDONLY);
    fs::rename(temp, target);
    sync_path(dir, O_RDONLY | O_DIRECTORY);
  } catch (...) {
    std::error_code ec;
    fs::remove(temp, ec);
    throw;
  }
  return target;
}

std::vector<fs::path> list_snapshots(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec) && is_snapshot_name(entry.path().filename().string()))
      found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return found;
}

// Temporary files are matched by prefix, whoever made them, so call this when no copy into `dir`
// is in progress.
void prune_snapshots(const fs::path& dir, size_t keep) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(kTempPrefix, 0) == 0) fs::remove(entry.path(), ec);
  }
  auto found = list_snapshots(dir);
  // Adding `keep` avoids the wrap of `size - keep` when there are few files. With 9 found and 7
  // kept, indexes 0 and 1 go.
  for (size_t i = 0; i + keep < found.size(); ++i) fs::remove(found[i], ec);
}

// `thread_` is declared last, so the members that run() uses exist before it starts.
SnapshotScheduler::SnapshotScheduler(fs::path db_file, fs::path dir)
    : db_file_(std::move(db_file)), dir_(std::move(dir)), thread_([this] { run(); }) {}

SnapshotScheduler::~SnapshotScheduler() {
  {
    // Waits for a snapshot in progress. Setting `stop_` under the lock keeps the wake-up from
    // falling between run()'s check and its sleep.
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// A snapshot taken for another reason counts too and postpones the daily one. An unreadable time
// counts as due.
bool SnapshotScheduler::snapshot_due() const {
  const auto found = list_snapshots(dir_);
  if (found.empty()) return true;
  std::error_code ec;
  const auto written = fs::last_write_time(found.back(), ec);
  if (ec) return true;
  return fs::file_time_type::clock::now() - written >= std::chrono::hours(24);
}

void SnapshotScheduler::run() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    if (snapshot_due()) {
      try {
        const auto file = take_snapshot(db_file_, dir_, "daily");
        prune_snapshots(dir_);
        std::cout << "snapshot: saved " << file.filename().string() << std::endl;
      } catch (const std::exception& e) {
        std::cerr << "snapshot: " << e.what() << std::endl;
      }
    }
    // Releases the lock while asleep. A failed snapshot is tried again after an hour if still due.
    wake_.wait_for(g, std::chrono::hours(1), [this] { return stop_; });
  }
}

}  // namespace quillet
