// A new upload being written: a temporary file in the uploads directory that either becomes the
// stored file whole (synced, renamed, directory synced) or disappears.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

class UploadFile {
 public:
  // Creates ".tmp-RANDOM" in `dir`; throws std::system_error when it cannot.
  explicit UploadFile(const std::filesystem::path& dir);
  ~UploadFile();  // removes the temporary file unless commit() succeeded
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  // Appends bytes; throws std::system_error (disk full, ...).
  void write(std::string_view data);
  std::uint64_t size() const { return size_; }
  // Syncs the file, renames it to `name` in the same directory and syncs the directory.
  void commit(const std::string& name);

 private:
  std::filesystem::path dir_;
  std::filesystem::path temp_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool committed_ = false;
};

// Removes temporary files left by uploads that a killed server never finished.
void remove_upload_leftovers(const std::filesystem::path& dir);

}  // namespace quillet
