// A new upload being written: a temporary file in the uploads directory that either becomes the
// stored file whole (synced, renamed, directory synced) or disappears.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/media_store.h"
#include "support/sha256.h"

namespace quillet {

class UploadFile {
 public:
  // Creates ".tmp-RANDOM" in `dir`; throws std::system_error when it cannot. Without `hash`, the
  // caller hashes the bytes itself (sha256() is then empty).
  explicit UploadFile(const std::filesystem::path& dir, bool hash = true);
  ~UploadFile();  // removes the temporary file unless commit() succeeded
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  // Appends bytes, hashing them on the way; throws std::system_error (disk full, ...).
  void write(std::string_view data);
  std::uint64_t size() const { return size_; }
  // The SHA-256 of the bytes written so far (once: it starts over after).
  std::string sha256() { return sha_.hex(); }
  // Syncs and closes the file (it stays temporary until commit): many can wait for their commit
  // without holding a descriptor each. Answers its size, SHA-256 and stamp.
  StoredFile seal();
  // Seals the file if needed, renames it to `name` in the same directory and syncs the
  // directory; answers its size, SHA-256 and stamp.
  StoredFile commit(const std::string& name);

 private:
  std::filesystem::path dir_;
  std::filesystem::path temp_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool committed_ = false;
  bool hash_ = true;
  StoredFile sealed_;
  Sha256 sha_;
};

// What tells that a stored file was changed: its size, inode and modification time in
// nanoseconds ("SIZE:INODE:MTIME"), kept by a rename. Empty when the file cannot be read.
std::string file_stamp(int fd);
std::string file_stamp(const std::filesystem::path& file);

// Removes temporary files left by uploads that a killed server never finished.
void remove_upload_leftovers(const std::filesystem::path& dir);

}  // namespace quillet
