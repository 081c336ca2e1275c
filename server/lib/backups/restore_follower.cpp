/*
 * Runs check_backup() on its own thread, feeding it from a file that is still growing.
 * next_bytes() blocks until grow() or finish() announces more bytes; the outcome comes back
 * through `done_` with `result_` or `error_`. One mutex and one condition variable serve both
 * directions.
 */
#include "backups/restore_follower.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backups/archive.h"

namespace quillet {
namespace {

constexpr size_t kReadBlock = 1024 * 1024;

}  // namespace

// `thread_` is declared last, so every member that run() uses is constructed before the thread
// starts.
RestoreFollower::RestoreFollower(std::shared_ptr<int> fd, const std::filesystem::path& uploads,
                                 std::uint64_t max_media, std::uint64_t max_total)
    : fd_(std::move(fd)),
      media_(uploads),
      max_media_(max_media),
      max_total_(max_total),
      buf_(kReadBlock, '\0'),
      thread_([this] { run(); }) {}

RestoreFollower::~RestoreFollower() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RestoreFollower::grow(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // `ready_` never falls; a late, smaller count is ignored.
    if (bytes <= ready_) return;
    ready_ = bytes;
  }
  changed_.notify_all();
}

void RestoreFollower::throw_if_refused() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (done_ && error_) std::rethrow_exception(error_);
}

const CheckedBackup& RestoreFollower::finish(std::uint64_t bytes) {
  std::unique_lock<std::mutex> lk(lock_);
  ready_ = std::max(ready_, bytes);
  complete_ = true;
  changed_.notify_all();
  changed_.wait(lk, [this] { return done_; });
  if (error_) std::rethrow_exception(error_);
  // The reference stays valid without the lock, because run() writes `result_` once, before
  // `done_`.
  return *result_;
}

void RestoreFollower::run() {
  std::exception_ptr error;
  std::optional<CheckedBackup> result;
  try {
    const MediaSink sink = media_.sink();
    result = check_backup([this] { return next_bytes(); }, max_media_, max_total_, &sink);
  } catch (...) {
    // An exception leaving the thread's function would end the process, so it is carried to
    // finish().
    error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    error_ = error;
    result_ = std::move(result);
    done_ = true;
  }
  changed_.notify_all();
}

// The next bytes of the upload, waiting until its parts reach past what was read; empty at the
// end of a whole upload.
std::string_view RestoreFollower::next_bytes() {
  std::uint64_t ready = 0;
  {
    std::unique_lock<std::mutex> lk(lock_);
    changed_.wait(lk, [this] { return stop_ || complete_ || ready_ > pos_; });
    if (stop_) throw ArchiveError("the restore was given up");
    ready = ready_;
  }
  // Reached only when `complete_` is set, so an empty view means the end and not a pause.
  if (pos_ >= ready) return {};
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(buf_.size(), ready - pos_));
  size_t got = 0;
  while (got < want) {
    // pread() leaves the descriptor's shared file position alone.
    const ssize_t n = ::pread(*fd_, buf_.data() + got, want - got, static_cast<off_t>(pos_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ArchiveError(std::string("cannot read the upload: ") + (n < 0 ? std::strerror(errno) : "it is shorter than its parts"));
    got += static_cast<size_t>(n);
  }
  pos_ += got;
  return {buf_.data(), got};
}

}  // namespace quillet
