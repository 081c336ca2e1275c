// Where media bytes live: an object store seam with two engines, local files (the desktop's and
// the default) and an S3-compatible service (the hosted edition's, shared by every instance).
// Keys are relative names ("NAME" or "FOLDER/NAME") that object_key.h checks: no key reaches
// outside the store's own folder or prefix.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The store could not do what was asked (unreachable, refused, disk full...); the message says why
// in words an operator can act on, and never holds a secret.
class ObjectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The object does not exist.
class ObjectNotFound : public ObjectError {
 public:
  using ObjectError::ObjectError;
};

// The byte range asked for lies outside the object.
class ObjectRangeError : public ObjectError {
 public:
  using ObjectError::ObjectError;
};

struct ObjectInfo {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // when it was last written, in seconds since the epoch
};

// Receives each object that a listing finds.
using ObjectVisitor = std::function<void(const ObjectInfo& object)>;

// Receives an object's bytes in order, a piece at a time; answering false stops the read.
using ObjectSink = std::function<bool(std::string_view piece)>;

// An object being written. It becomes visible, whole, only when commit() returns; destroyed before
// that (or after a failed commit) it leaves nothing behind.
class ObjectWriter {
 public:
  virtual ~ObjectWriter() = default;
  // Appends bytes; throws ObjectError when the store refuses them (the writer is then dead).
  virtual void write(std::string_view data) = 0;
  // Makes the object visible under its key with every byte written; throws ObjectError.
  virtual void commit() = 0;
  // The bytes written so far.
  virtual std::uint64_t size() const = 0;
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  // Starts writing object `key` (replacing any object of that key at commit). Throws
  // std::invalid_argument for a bad key, ObjectError when the write cannot start.
  virtual std::unique_ptr<ObjectWriter> put(const std::string& key) = 0;

  // Gives bytes [offset, offset + length) of object `key` (to its end without `length`) to
  // `sink`, in pieces of bounded size, and answers how many were given. Throws ObjectNotFound,
  // ObjectRangeError when `offset` lies at or past the end of a non-empty object, ObjectError when
  // the read fails part-way (the sink then holds a prefix only).
  virtual std::uint64_t read(const std::string& key, std::uint64_t offset,
                             std::optional<std::uint64_t> length, const ObjectSink& sink) = 0;

  // The size of object `key`, or nothing when it does not exist. Throws ObjectError.
  virtual std::optional<std::uint64_t> size(const std::string& key) = 0;
  bool exists(const std::string& key) { return size(key).has_value(); }

  // Removes object `key`; a missing object is not an error. Throws ObjectError.
  virtual void remove(const std::string& key) = 0;

  // Gives `visit` every object whose key starts with `prefix` (empty, a valid key, or one followed
  // by '/'), one at a time, in no set order; writes not yet committed are not objects. Throws
  // std::invalid_argument for a bad prefix, ObjectError when the listing fails.
  virtual void list(const std::string& prefix, const ObjectVisitor& visit) = 0;

  // Abandons writes started more than `age` ago and never committed (an instance killed half-way
  // through a put); answers how many. Throws ObjectError.
  virtual int abort_stale_writes(std::chrono::seconds age) = 0;

  // The file that holds object `key` when this engine keeps objects as local files (callers may
  // then use the file directly: sendfile, ffmpeg), else nothing.
  virtual std::optional<std::filesystem::path> local_file(const std::string& key) const = 0;

  // Whether objects are this machine's own files (local_file answers for every key), as opposed
  // to a store that other instances share.
  bool keeps_local_files() const { return local_file("x").has_value(); }

  // "local files in /path" or "S3 bucket B at http://host": for logs and messages.
  virtual std::string describe() const = 0;
};

// Copies a whole object into `file` (created or truncated, synced); throws ObjectError or
// ObjectNotFound. For programs that need a file (ffmpeg, whisper-cli).
void copy_object_to_file(ObjectStore& store, const std::string& key,
                         const std::filesystem::path& file);

// Reads a whole object of at most `max_bytes` into memory; throws ObjectError when larger.
std::string read_object(ObjectStore& store, const std::string& key, std::uint64_t max_bytes);

}  // namespace quillet
