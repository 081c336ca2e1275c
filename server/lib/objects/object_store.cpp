/*
 * Builds two whole-object helpers on ObjectStore::read(), one filling a file and one filling a
 * string, each through a sink that receives the pieces in order.
 */
#include "objects/object_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillet {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw ObjectError(what + " (" + std::strerror(errno) + ")");
}

void write_all(int fd, std::string_view data, const std::filesystem::path& file) {
  // A short write just shortens `data`, and the loop offers the rest again.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write " + file.string());
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void copy_object_to_file(ObjectStore& store, const std::string& key,
                         const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create " + file.string());
  try {
    store.read(key, 0, std::nullopt, [&](std::string_view piece) {
      write_all(fd, piece, file);
      return true;
    });
    if (::fsync(fd) != 0) fail("cannot sync " + file.string());
  } catch (...) {
    ::close(fd);
    // Errors from the store, the sink or fsync all pass here, so the descriptor is closed before
    // they travel on.
    throw;
  }
  if (::close(fd) != 0) fail("cannot close " + file.string());
}

std::string read_object(ObjectStore& store, const std::string& key, std::uint64_t max_bytes) {
  std::string out;
  // One byte beyond the limit is requested to detect excess: with a limit of 100, a 100-byte
  // object is returned, while a longer one yields 101 bytes and throws.
  store.read(key, 0, max_bytes + 1, [&](std::string_view piece) {
    out.append(piece);
    return out.size() <= max_bytes;
  });
  if (out.size() > max_bytes)
    throw ObjectError(key + " is larger than " + std::to_string(max_bytes) + " bytes");
  return out;
}

}  // namespace quillet
