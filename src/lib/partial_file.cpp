#include "partial_file.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace quillet {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxAlternatives = 999;

// Gives `from` the name `to` unless `to` exists; 0 or an errno value (EEXIST when it exists).
int rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails the same way on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Makes a new name in `folder` survive a crash; best effort (the file's bytes are already on disk).
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string numbered_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(dot));
}

PartialFile::~PartialFile() {
  discard();
}

int PartialFile::open(const fs::path& folder, std::string_view name) {
  discard();
  written_ = queued_ = 0;
  folder_ = folder;
  name_ = std::string(name);
  // Hidden, and short enough for the file system whatever the final name's length; created with
  // the permissions of any new file of the user's (0666 less the umask).
  std::string base = "." + name_.substr(0, 200) + ".part-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = folder / (base + std::to_string(g_random_int()));
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int PartialFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  start_writeback();
  return 0;
}

void PartialFile::start_writeback() {
  if (written_ - queued_ < kWritebackStep) return;
  // Starts writing what has arrived since the last step, and waits until the step before is on
  // disk: the sync at the commit then finds little left to do, and dirty pages stay few. Errors
  // are left to that sync, which sees them too.
  ::sync_file_range(fd_, static_cast<off_t>(queued_), static_cast<off_t>(written_ - queued_),
                    SYNC_FILE_RANGE_WRITE);
  ::sync_file_range(fd_, 0, static_cast<off_t>(queued_),
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  queued_ = written_;
}

fs::path PartialFile::commit(int& error) {
  error = ::fdatasync(fd_) == 0 ? 0 : errno;
  int closed = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  if (error == 0) error = closed;
  if (error != 0) return {};
  for (int n = 0; n <= kMaxAlternatives; ++n) {
    fs::path target = folder_ / numbered_name(name_, n);
    error = rename_without_replacing(temp_, target);
    if (error == 0) {
      temp_.clear();
      sync_folder(folder_);
      return target;
    }
    if (error != EEXIST) return {};
  }
  return {};
}

void PartialFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace quillet
