/*
 * Maps object keys to files below one root folder and carries out store operations with POSIX
 * calls and directory walks. Keys pass through file_of(), which validates them before any path is
 * built. Writes go through LocalWriter, which wraps an UploadFile and turns its system errors into
 * ObjectError. Temporary files share the folders with finished objects, so listing and cleanup
 * tell them apart by name.
 */
#include "objects/local_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "media/upload_file.h"
#include "objects/object_key.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadPiece = 64 * 1024;
// Must equal the prefix UploadFile gives its temporary files, because abort_stale_writes() finds
// them by it.
constexpr std::string_view kTempPrefix = ".tmp-";

[[noreturn]] void fail(const std::string& what, int error) {
  throw ObjectError(what + " (" + std::strerror(error) + ")");
}

// A null file_ means the writer is finished, by commit or by failure; write() and commit() then
// throw.
class LocalWriter : public ObjectWriter {
 public:
  LocalWriter(const fs::path& file) : name_(file.filename().string()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) fail("cannot make the folder " + file.parent_path().string(), ec.value());
    try {
      // Hashing is off because ObjectWriter reports only a size; a caller that wants a digest
      // computes it itself.
      file_ = std::make_unique<UploadFile>(file.parent_path(), false);
    } catch (const std::system_error& e) {
      fail("cannot create a file in " + file.parent_path().string(), e.code().value());
    }
  }

  void write(std::string_view data) override {
    if (!file_) throw ObjectError("the file was already committed or failed");
    try {
      file_->write(data);
    } catch (const std::system_error& e) {
      // Dropping the file removes the temporary at once. The error code comes from the exception,
      // since this cleanup may change errno.
      file_.reset();
      fail("cannot write " + name_, e.code().value());
    }
  }

  void commit() override {
    if (!file_) throw ObjectError("the file was already committed or failed");
    // Saved first because file_ is released below, and size() must still answer after the commit.
    size_ = file_->size();
    try {
      file_->commit(name_);
    } catch (const std::system_error& e) {
      file_.reset();
      fail("cannot store " + name_, e.code().value());
    }
    file_.reset();
  }

  std::uint64_t size() const override { return file_ ? file_->size() : size_; }

 private:
  std::string name_;
  std::unique_ptr<UploadFile> file_;
  std::uint64_t size_ = 0;
};

// Closes the descriptor on every way out of read(), including exceptions thrown by the sink.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool is_temporary(const fs::path& file) {
  return file.filename().string().compare(0, kTempPrefix.size(), kTempPrefix) == 0;
}

}  // namespace

LocalObjectStore::LocalObjectStore(fs::path root) : root_(std::move(root)) {}

fs::path LocalObjectStore::file_of(const std::string& key) const {
  // The check must precede the join: joining an absolute path such as "/etc" would discard root_
  // altogether.
  check_object_key(key);
  return root_ / key;
}

std::unique_ptr<ObjectWriter> LocalObjectStore::put(const std::string& key) {
  return std::make_unique<LocalWriter>(file_of(key));
}

std::uint64_t LocalObjectStore::read(const std::string& key, std::uint64_t offset,
                                     std::optional<std::uint64_t> length, const ObjectSink& sink) {
  const fs::path file = file_of(key);
  Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EISDIR) throw ObjectNotFound(key);
    fail("cannot open " + key, errno);
  }
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail("cannot read " + key, errno);
  // A directory can be opened read-only, so it is turned away here as a missing object.
  if (!S_ISREG(st.st_mode)) throw ObjectNotFound(key);
  const auto total = static_cast<std::uint64_t>(st.st_size);
  // Offset 0 of an empty object is allowed and gives no bytes; with 10 bytes, offset 10 throws.
  if (offset >= total && !(offset == 0 && total == 0))
    throw ObjectRangeError("the range starts past the end of " + key);
  // Clamps the length to what remains: 10 bytes, offset 4 and length 100 leave 6.
  std::uint64_t left = std::min(total - offset, length.value_or(total - offset));
  std::uint64_t given = 0;
  std::string buf(std::min<std::uint64_t>(kReadPiece, std::max<std::uint64_t>(left, 1)), '\0');
  while (left > 0) {
    const ssize_t n = ::pread(in.fd, buf.data(), std::min<std::uint64_t>(buf.size(), left),
                              static_cast<off_t>(offset + given));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read " + key, errno);
    // End of file with bytes still due means the file was truncated after fstat; without this
    // check the loop would never end.
    if (n == 0) throw ObjectError(key + " became shorter while it was read");
    given += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
    // A piece counts as given even when the sink answers false to it.
    if (!sink(std::string_view(buf.data(), static_cast<std::size_t>(n)))) break;
  }
  return given;
}

std::optional<std::uint64_t> LocalObjectStore::size(const std::string& key) {
  struct stat st {};
  if (::stat(file_of(key).c_str(), &st) != 0) {
    // ENOTDIR arises when a key such as "a/b" meets a plain file named "a", so no such object can
    // exist.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail("cannot look up " + key, errno);
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

void LocalObjectStore::remove(const std::string& key) {
  if (::unlink(file_of(key).c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    fail("cannot remove " + key, errno);
}

void LocalObjectStore::list(const std::string& prefix, const ObjectVisitor& visit) {
  if (!valid_object_prefix(prefix)) throw std::invalid_argument("not a valid key prefix");
  std::error_code ec;
  fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec);
  if (ec) fail("cannot list " + root_.string(), ec.value());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) fail("cannot list " + root_.string(), ec.value());
    const std::string key = fs::relative(it->path(), root_, ec).generic_string();
    // Names starting with a dot are not valid keys, which keeps unfinished temporary files out of
    // the listing.
    if (ec || !it->is_regular_file(ec) || !valid_object_key(key)) continue;
    // This is a plain text match: "rec" accepts both "rec1" and "recordings/x", while "rec/" stays
    // within that folder.
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    visit(ObjectInfo{key, static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec)});
  }
}

int LocalObjectStore::abort_stale_writes(std::chrono::seconds age) {
  // Age counts from the last write, not from creation, so a long upload that still receives bytes
  // is kept. With an age of 3600 s, a file untouched for two hours goes and one written ten
  // minutes ago stays.
  const auto cutoff = fs::file_time_type::clock::now() - age;
  int removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Errors about a single file stay apart from ec, so a file that vanishes meanwhile does not
    // end the walk.
    std::error_code file_ec;
    if (!is_temporary(it->path()) || !it->is_regular_file(file_ec)) continue;
    if (it->last_write_time(file_ec) < cutoff && !file_ec && fs::remove(it->path(), file_ec))
      ++removed;
  }
  return removed;
}

std::optional<fs::path> LocalObjectStore::local_file(const std::string& key) const {
  // Answers the path without looking whether the file exists; new uploads rely on this to learn
  // where to write.
  return file_of(key);
}

std::string LocalObjectStore::describe() const { return "local files in " + root_.string(); }

}  // namespace quillet
