// Thin RAII over libarchive: a tar writer onto a file descriptor and a tar reader of a file.
// Every failure throws ArchiveError with libarchive's message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

struct archive;
struct archive_entry;

namespace quillet {

class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a TarWriter's bytes go: answers false when they cannot be taken (the reader is gone).
using TarOutput = std::function<bool(std::string_view bytes)>;
// Where `length` bytes of the open file `fd` from `offset` go without being read here (sent by
// the kernel); answers false when they cannot be taken.
using TarFileOutput = std::function<bool(int fd, std::uint64_t offset, std::uint64_t length)>;

// Writes a POSIX (pax) tar archive of regular files.
class TarWriter {
 public:
  explicit TarWriter(int fd);  // the descriptor stays the caller's
  // Hands the archive to `out` as it is made, file data without copies into blocks.
  explicit TarWriter(TarOutput out);
  ~TarWriter();
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;

  // Starts a file of exactly `size` bytes; its data follows with write().
  void begin_file(const std::string& path, std::uint64_t size);
  void write(std::string_view data);
  // Writes a whole file held in memory.
  void add_file(const std::string& path, std::string_view data);
  // Writes bytes made outside (an entry_header(), its data, then entry_padding()) after the
  // entries so far; only for a writer made with a TarOutput.
  void write_raw(std::string_view bytes);
  // The header of a regular file entry of exactly `size` bytes, as begin_file() writes it.
  static std::string entry_header(const std::string& path, std::uint64_t size);
  // The zeros that close an entry of `size` bytes.
  static std::string_view entry_padding(std::uint64_t size);
  // Ends the archive; without it the destructor leaves it unfinished.
  void close();

 private:
  struct archive* a_;
  bool closed_ = false;
  TarOutput out_;
};

// One entry as the reader met it.
struct TarEntry {
  std::string path;
  bool regular = false;    // a regular file
  bool directory = false;  // a folder entry
  std::int64_t size = 0;
};

// Gives a TarReader the archive's next bytes (valid until the next call), empty at its end; may
// wait for them. Throws (any std::exception) to end the reading with its message.
using TarSource = std::function<std::string_view()>;

// Reads a tar archive (plain or gzip-compressed) entry by entry.
class TarReader {
 public:
  explicit TarReader(const std::filesystem::path& file);
  explicit TarReader(TarSource source);
  ~TarReader();
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // The next entry, or false at the end of the archive.
  bool next(TarEntry& entry);
  // Reads up to `size` bytes of the current entry's data into `buf`; 0 at its end.
  size_t read(char* buf, size_t size);

 private:
  struct archive* a_;
  TarSource source_;
};

}  // namespace quillet
