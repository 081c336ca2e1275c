// Files answered often (the pages, their assets, uploaded media) kept open with what an answer
// needs of them, and small ones kept in memory, while they are unchanged on disk: every use
// checks the file with one stat and opens it again when it was replaced, touched or resized.
#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "transport/message.h"

namespace quillet {

// An open regular file and its identity when it was opened.
class OpenFile {
 public:
  OpenFile(int fd, const struct stat& st);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // "size-seconds.nanoseconds" of the modification time, quoted.
  const std::string& etag() const { return etag_; }
  const std::string& last_modified() const { return last_modified_; }
  // The whole content, when the cache keeps it in memory; else null (send from fd()).
  std::shared_ptr<const std::string> bytes() const { return bytes_; }
  // Whether `st` describes the file this was opened as (same inode, size and times).
  bool same_as(const struct stat& st) const;

 private:
  friend class FileCache;
  int fd_;
  std::uint64_t size_;
  dev_t dev_;
  ino_t ino_;
  struct timespec mtime_, ctime_;
  std::string etag_, last_modified_;
  std::shared_ptr<const std::string> bytes_;
};

class FileCache {
 public:
  using File = std::shared_ptr<const OpenFile>;
  // Keeps at most `max_files` files open and `max_bytes` of small files' contents in memory.
  explicit FileCache(size_t max_files = 2048, size_t max_bytes = 32 * 1024 * 1024);

  // The kept file at `path` when stat still shows the same regular file; else null (nothing is
  // opened: a miss costs one stat).
  File kept(const std::string& path);
  // The regular file at `path`, kept or opened now and kept under `as` (the name it is asked by,
  // which must stat as the same file; `path` by default), with its content when it is at most
  // kInMemory bytes and the budget allows; null when there is none or it cannot be opened.
  File open(const std::string& path, const std::string* as = nullptr);
  // Lets go of the file kept under `path` (the server removed it): its descriptor closes, and
  // its disk space is freed, once no answer still sends it.
  void forget(const std::string& path);

  static constexpr std::uint64_t kInMemory = 64 * 1024;

 private:
  struct Shard {
    std::mutex lock;
    std::unordered_map<std::string, File> files;
  };
  Shard& shard_of(const std::string& path);
  void keep(const std::string& path, const File& file);
  void forget_if(const std::string& path, const File& file);

  static constexpr size_t kShards = 16;
  std::array<Shard, kShards> shards_;
  size_t max_per_shard_;
  size_t max_bytes_;
  std::atomic<size_t> bytes_kept_{0};
};

// The one cache of this process.
FileCache& file_cache();

// Makes `file` the body of `res` (of type `type`): from memory when its content is kept, else
// sent by the kernel from the open file. Ranges are cut from it by the transport.
void send_open_file(Response& res, const FileCache::File& file, const std::string& type);

// The date in the form of HTTP headers ("Tue, 15 Nov 1994 08:12:31 GMT").
std::string http_date(std::time_t t);

}  // namespace quillet
