/*
 * Holds an exclusive flock on a file in the data folder for as long as the object lives. The
 * constructor creates the folder, opens the file, tries the lock without waiting and then records
 * its process id. That id only serves the error message of a later contender; the flock alone
 * decides who owns the folder.
 */
#include "support/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace quillet {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLockName = ".lock";

std::string reason(int code) {
  return std::strerror(code);
}

// The process id a holder wrote into the lock file; 0 when unreadable.
long holder_pid(int fd) {
  // The last byte stays NUL. Parsing stops at the newline, so "4321\n" gives 4321, and an empty
  // file gives 0.
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  long pid = 0;
  if (n > 0) std::from_chars(text, text + n, pid);
  return pid > 0 ? pid : 0;
}

void write_own_pid(int fd) {
  std::string text = std::to_string(::getpid()) + "\n";
  // Emptying first leaves no tail of a longer id: "99\n" over "12345\n" would read "99\n45\n".
  // Failure is ignored because the lock is already held.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

DataDirLock::DataDirLock(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) throw std::runtime_error("cannot create the data folder " + data_dir.string() + ": " +
                                   ec.message());
  const fs::path file = data_dir / kLockName;
  // Close-on-exec: a child (ffmpeg, whisper-cli) must never keep the lock after the server ends.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot open " + file.string() + ": " + reason(errno));
  int rc;
  while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    // Saved at once, since the pread and close below may overwrite errno.
    const int code = errno;
    const long holder = code == EWOULDBLOCK ? holder_pid(fd_) : 0;
    ::close(fd_);
    // The destructor does not run when a constructor throws, hence the explicit close.
    fd_ = -1;
    if (code != EWOULDBLOCK)
      throw std::runtime_error("cannot lock " + file.string() + ": " + reason(code));
    throw DataDirBusy("the data folder " + data_dir.string() +
                      " is in use by another quillet-server" +
                      (holder ? " (process " + std::to_string(holder) + ")" : std::string()) +
                      "; only one server may use a data folder at a time");
  }
  write_own_pid(fd_);
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace quillet
