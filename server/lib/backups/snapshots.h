// Automatic snapshots of the database: consistent copies made with SQLite's online backup in
// DATA_DIR/backups, named "quillet-TIME-REASON.db" so that their names sort in time. Media files
// are never rewritten, so a snapshot together with DATA_DIR/uploads is a complete restore point.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet {

// How many snapshots are kept; older ones are removed after each new one.
inline constexpr size_t kSnapshotsKept = 7;

// Copies the database `db_file` into `dir` (created if needed) while other connections keep
// reading and writing: the copy is one read transaction, synced and renamed into place whole.
// `reason` ends the file name ("daily", "before-migration-3"). Answers the new file; throws
// std::runtime_error (SQLite's message) or std::system_error when it cannot.
std::filesystem::path take_snapshot(const std::filesystem::path& db_file,
                                    const std::filesystem::path& dir, const std::string& reason);

// The snapshots in `dir`, oldest first.
std::vector<std::filesystem::path> list_snapshots(const std::filesystem::path& dir);

// Removes all but the newest `keep` snapshots in `dir`, and leftovers of interrupted ones.
void prune_snapshots(const std::filesystem::path& dir, size_t keep = kSnapshotsKept);

// Takes a "daily" snapshot whenever the newest one is a day old (at once when there is none),
// on a thread of its own; stops and joins on destruction. Failures are logged, never fatal.
class SnapshotScheduler {
 public:
  SnapshotScheduler(std::filesystem::path db_file, std::filesystem::path dir);
  ~SnapshotScheduler();
  SnapshotScheduler(const SnapshotScheduler&) = delete;
  SnapshotScheduler& operator=(const SnapshotScheduler&) = delete;

 private:
  void run();
  bool snapshot_due() const;

  std::filesystem::path db_file_;
  std::filesystem::path dir_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quillet
