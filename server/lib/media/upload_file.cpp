/*
 * Writes an upload under a temporary name and moves it to its final name only once its bytes are
 * on disk. Bytes pass through write(), which counts and optionally hashes them; seal() syncs,
 * records the result and closes; commit() seals if needed, then renames. The descriptor doubles as
 * state: fd_ is -1 once sealed, so write() must come before seal().
 */
#include "media/upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/support.h"

namespace quillet {
namespace {

// The constructor and remove_upload_leftovers() must agree on this prefix, or leftovers would stay
// on disk.
constexpr std::string_view kTempPrefix = ".tmp-";

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("cannot open the uploads directory");
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) fail("cannot sync the uploads directory");
}

}  // namespace

UploadFile::UploadFile(const std::filesystem::path& dir, bool hash)
    : dir_(dir), temp_(dir / (std::string(kTempPrefix) + random_id())), hash_(hash) {
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) fail("cannot create an upload file");
}

UploadFile::~UploadFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

void UploadFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write the upload");
    }
    // The kernel may take fewer bytes than offered, so only the accepted ones are hashed: of 10
    // bytes with n = 6, six are hashed and the last four go round again.
    if (hash_) sha_.update(data.substr(0, static_cast<size_t>(n)));
    data.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
}

StoredFile UploadFile::seal() {
  if (fd_ < 0) return sealed_;
  if (::fsync(fd_) != 0) fail("cannot sync the upload");
  // The stamp needs the open descriptor, and hex() restarts the hash, so the result is kept for
  // later calls.
  sealed_ = StoredFile{static_cast<std::int64_t>(size_), hash_ ? sha_.hex() : "", file_stamp(fd_)};
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("cannot close the upload");
  return sealed_;
}

StoredFile UploadFile::commit(const std::string& name) {
  const StoredFile stored = seal();
  if (::rename(temp_.c_str(), (dir_ / name).c_str()) != 0) fail("cannot store the upload");
  // The temporary name no longer exists, so the destructor has nothing to unlink.
  committed_ = true;
  sync_directory(dir_);
  return stored;
}

std::string file_stamp(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "";
  // For example, 1024 bytes in inode 77 modified at 5 s and 20 ns give "1024:77:5000000020".
  const auto mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(mtime);
}

std::string file_stamp(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string stamp = file_stamp(fd);
  ::close(fd);
  return stamp;
}

void remove_upload_leftovers(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, kTempPrefix.size(), kTempPrefix) == 0)
      std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace quillet
