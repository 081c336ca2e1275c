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
  }
  return 0;
}

fs::path PartialFile::commit(int& error) {
  error = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  if (error != 0) return {};
  for (int n = 0; n <= kMaxAlternatives; ++n) {
    fs::path target = folder_ / numbered_name(name_, n);
    error = rename_without_replacing(temp_, target);
    if (error == 0) {
      temp_.clear();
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
