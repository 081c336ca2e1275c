/*
 * Keeps regular files open in maps split into shards by a hash of the path, each with its own
 * lock. open() asks kept() first, which compares a fresh stat with the identity recorded at
 * opening; on a miss it opens the file, reads small content and hands the result to keep().
 * Answers share ownership of an OpenFile, so a dropped entry's descriptor closes only when its
 * last holder lets go. bytes_kept_ follows the content held in memory: open() adds a size, and
 * removing or replacing an entry subtracts it.
 */
#include "http/file_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>

namespace quillet {
namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The whole content of `fd` (`size` bytes), or null when it cannot be read whole.
std::shared_ptr<const std::string> read_whole(int fd, std::uint64_t size) {
  auto bytes = std::make_shared<std::string>(size, '\0');
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, bytes->data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;  // shrunk while read: the next use sees the change
    done += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

}  // namespace

std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

OpenFile::OpenFile(int fd, const struct stat& st)
    : fd_(fd),
      size_(static_cast<std::uint64_t>(st.st_size)),
      dev_(st.st_dev),
      ino_(st.st_ino),
      mtime_(st.st_mtim),
      ctime_(st.st_ctim),
      etag_("\"" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec) + "\""),
      last_modified_(http_date(st.st_mtim.tv_sec)) {}

OpenFile::~OpenFile() { ::close(fd_); }

// ctime is compared besides mtime because a program can set mtime back after a write, while the
// ctime still moves on.
bool OpenFile::same_as(const struct stat& st) const {
  return S_ISREG(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_ &&
         static_cast<std::uint64_t>(st.st_size) == size_ && same_time(st.st_mtim, mtime_) &&
         same_time(st.st_ctim, ctime_);
}

// The default 2048 files give 2048 / 16 = 128 per shard. The minimum is 1 because keep() erases
// begin() of a full shard, which must not be an empty map.
FileCache::FileCache(size_t max_files, size_t max_bytes)
    : max_per_shard_(std::max<size_t>(1, max_files / kShards)), max_bytes_(max_bytes) {}

FileCache::Shard& FileCache::shard_of(const std::string& path) {
  return shards_[std::hash<std::string>{}(path) % kShards];
}

FileCache::File FileCache::kept(const std::string& path) {
  Shard& shard = shard_of(path);
  File file;
  {
    std::lock_guard<std::mutex> guard(shard.lock);
    const auto it = shard.files.find(path);
    if (it == shard.files.end()) return nullptr;
    file = it->second;
  }
  // The stat runs outside the lock, so a slow disk does not hold up the shard's other paths.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !file->same_as(st)) {
    forget_if(path, file);  // closes a removed file's descriptor once no answer uses it
    return nullptr;
  }
  return file;
}

void FileCache::forget_if(const std::string& path, const File& file) {
  Shard& shard = shard_of(path);
  std::lock_guard<std::mutex> guard(shard.lock);
  const auto it = shard.files.find(path);
  // Another thread may have kept a newer file here since the caller looked, so only the same
  // object is dropped; a null `file` drops whichever is there.
  if (it == shard.files.end() || (file && it->second != file)) return;
  if (it->second->bytes_) bytes_kept_ -= it->second->size();
  shard.files.erase(it);
}

void FileCache::forget(const std::string& path) { forget_if(path, nullptr); }

FileCache::File FileCache::open(const std::string& path, const std::string* as) {
  const std::string& key = as ? *as : path;
  if (File file = kept(key)) return file;
  // O_NONBLOCK keeps a FIFO at this path from blocking the open; the fstat below then turns away
  // what is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  auto file = std::make_shared<OpenFile>(fd, st);
  const auto size = file->size();
  if (size <= kInMemory && bytes_kept_.load() + size <= max_bytes_) {
    file->bytes_ = read_whole(fd, size);
    // Returning here destroys `file`, which closes the descriptor; nothing was counted yet.
    if (!file->bytes_) return nullptr;
    bytes_kept_ += size;
  }
  keep(key, file);
  return file;
}

void FileCache::keep(const std::string& path, const File& file) {
  Shard& shard = shard_of(path);
  std::lock_guard<std::mutex> guard(shard.lock);
  auto drop = [this](const File& old) {
    if (old->bytes_) bytes_kept_ -= old->size();
  };
  if (const auto it = shard.files.find(path); it != shard.files.end()) {
    drop(it->second);
    it->second = file;
    return;
  }
  if (shard.files.size() >= max_per_shard_) {
    // begin() of an unordered map is an arbitrary entry, not the oldest or least used.
    drop(shard.files.begin()->second);
    shard.files.erase(shard.files.begin());
  }
  shard.files.emplace(path, file);
}

FileCache& file_cache() {
  static FileCache cache;
  return cache;
}

void send_open_file(Response& res, const FileCache::File& file, const std::string& type) {
  if (auto bytes = file->bytes())
    return res.set_shared_content(std::move(bytes), type);
  res.set_file_content(file->fd(), static_cast<size_t>(file->size()), file, type);
}

}  // namespace quillet
