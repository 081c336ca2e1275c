// A restore's archive checked while its parts arrive: a thread reads the upload file as far as
// its parts are contiguous, hashing every entry and taking the media out into synced temporary
// files (check_backup), so the finish reads nothing again and mostly waits for the last part's
// share of the work.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backups/restore.h"
#include "backups/restore_check.h"

namespace quillet {

class RestoreFollower {
 public:
  // Follows the upload written into `fd`, taking media out into `uploads`; `max_media` and
  // `max_total` bound the archive as check_backup() does.
  RestoreFollower(std::shared_ptr<int> fd, const std::filesystem::path& uploads,
                  std::uint64_t max_media, std::uint64_t max_total);
  // Stops the check (a restore given up); the media taken out are removed.
  ~RestoreFollower();
  RestoreFollower(const RestoreFollower&) = delete;
  RestoreFollower& operator=(const RestoreFollower&) = delete;

  // The upload's first `bytes` bytes are in the file.
  void grow(std::uint64_t bytes);
  // Throws the check's BadRequest when it has already refused the archive.
  void throw_if_refused() const;
  // The upload is whole with `bytes` bytes: waits for the check to end and answers the checked
  // backup; throws its BadRequest when the archive is damaged, foreign or not valid.
  const CheckedBackup& finish(std::uint64_t bytes);
  // The media taken out (after finish()).
  ExtractedMedia& media() { return media_; }

 private:
  void run();
  std::string_view next_bytes();

  std::shared_ptr<int> fd_;
  ExtractedMedia media_;
  std::uint64_t max_media_, max_total_;
  std::string buf_;
  std::uint64_t pos_ = 0;  // read so far (the thread's own)

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t ready_ = 0;  // contiguous bytes in the file
  bool complete_ = false;    // ready_ is the whole upload
  bool stop_ = false;
  bool done_ = false;
  std::exception_ptr error_;
  std::optional<CheckedBackup> result_;
  std::thread thread_;
};

}  // namespace quillet
