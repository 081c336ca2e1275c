/*
 * Creates, writes, cuts, reads and moves take files with plain POSIX calls, turning failures into
 * std::system_error. Each operation opens its own descriptor by path and closes it on return, so
 * no state is kept between calls. Durability comes from syncing the file's contents and, where a
 * name appears or moves, its folder too. The caller supplies the offsets, including the room for a
 * WAV header.
 */
#include "takes/take_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// An open descriptor closed on every path out.
class Fd {
 public:
  Fd(const fs::path& file, int flags, const char* what) : fd_(::open(file.c_str(), flags | O_CLOEXEC, 0644)) {
    if (fd_ < 0) fail(what);
  }
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void sync(const char* what) const {
    if (::fsync(fd_) != 0) fail(what);
  }

 private:
  int fd_;
};

void sync_dir(const fs::path& dir) {
  Fd(dir, O_RDONLY | O_DIRECTORY, "cannot open a folder").sync("cannot sync a folder");
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
  // Lowest byte first: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void write_all(int fd, std::uint64_t at, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write the take");
    }
    // pwrite may take only part of the data, so the loop goes on from the first unwritten byte.
    data.remove_prefix(static_cast<size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

std::uint64_t take_audio_offset(const std::string& format) { return format == "wav" ? 44 : 0; }

fs::path take_file_path(const fs::path& dir, const std::string& id) { return dir / (id + ".part"); }

void create_take_file(const fs::path& file, std::uint64_t offset) {
  // O_EXCL makes an existing file an error, so a take already there is not overwritten.
  Fd fd(file, O_WRONLY | O_CREAT | O_EXCL, "cannot create the take");
  if (::ftruncate(fd.get(), static_cast<off_t>(offset)) != 0) fail("cannot size the take");
  fd.sync("cannot sync the take");
  // Syncing the file does not secure its directory entry; without this a crash could lose the
  // name.
  sync_dir(file.parent_path());
}

void write_take_bytes(const fs::path& file, std::uint64_t at, std::string_view data, bool synced) {
  Fd fd(file, O_WRONLY, "cannot open the take");
  write_all(fd.get(), at, data);
  // Drops whatever lay beyond the new data: 100 bytes written at 44 leave a file of 144 bytes,
  // even if it was longer.
  if (::ftruncate(fd.get(), static_cast<off_t>(at + data.size())) != 0) fail("cannot size the take");
  // fdatasync is enough here, as it also flushes the file size needed to read the data back.
  if (synced && ::fdatasync(fd.get()) != 0) fail("cannot sync the take");
}

void write_take_head(const fs::path& file, std::string_view head) {
  Fd fd(file, O_WRONLY, "cannot open the take");
  // Unlike write_take_bytes this does not cut the file, so the audio after the head stays.
  write_all(fd.get(), 0, head);
  fd.sync("cannot sync the take");
}

void truncate_take_file(const fs::path& file, std::uint64_t length) {
  Fd fd(file, O_WRONLY, "cannot open the take");
  if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0) fail("cannot size the take");
  fd.sync("cannot sync the take");
}

std::string wav_header(std::uint32_t data_bytes, std::uint32_t rate) {
  std::string h = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
  put_le(h, 36 + data_bytes, 4);
  h += "WAVEfmt ";
  put_le(h, 16, 4);        // size of the format block
  put_le(h, 1, 2);         // PCM
  put_le(h, 1, 2);         // mono
  put_le(h, rate, 4);
  put_le(h, rate * 2, 4);  // bytes per second
  put_le(h, 2, 2);         // bytes per frame
  put_le(h, 16, 2);        // bits per sample
  h += "data";
  put_le(h, data_bytes, 4);
  return h;
}

void move_synced(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot move the take into the uploads");
  // The destination goes first, so the new name is secured before the old one's removal is.
  sync_dir(to.parent_path());
  sync_dir(from.parent_path());
}

std::string read_take_bytes(const fs::path& file, std::uint64_t at, size_t n) {
  Fd fd(file, O_RDONLY, "cannot read the take");
  std::string out(n, '\0');
  const ssize_t got = ::pread(fd.get(), out.data(), n, static_cast<off_t>(at));
  if (got < 0) fail("cannot read the take");
  // Shortens the buffer to what was read; at or past the end of the file that is an empty string.
  out.resize(static_cast<size_t>(got));
  return out;
}

}  // namespace quillet
