// One server per data folder: an exclusive lock on DATA_DIR/.lock for the whole run.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace quillet {

// Thrown when another live process holds the data folder's lock.
class DataDirBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DataDirLock {
 public:
  // Creates `data_dir` when missing and takes the exclusive lock of its ".lock" file, which then
  // names this process. Throws DataDirBusy (naming the holder) when another live process holds it,
  // std::runtime_error when the folder or the file cannot be made. A lock left by a process that
  // died is released by the system, so it never blocks.
  explicit DataDirLock(const std::filesystem::path& data_dir);
  ~DataDirLock();
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace quillet
