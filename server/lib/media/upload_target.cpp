/*
 * Routes an upload's bytes either to a local temporary file or to an object writer, behind one
 * interface. open() picks the route by asking the media store for a local path; callers then
 * write() repeatedly and commit() once. The two error helpers turn what those calls throw into
 * HTTP answers.
 */
#include "media/upload_target.h"

#include <iostream>
#include <system_error>

#include "media/upload_file.h"
#include "objects/object_store.h"
#include "support/sha256.h"

namespace quillet {
namespace {

class FileTarget : public UploadTarget {
 public:
  FileTarget(const std::filesystem::path& file, bool hash)
      : name_(file.filename().string()), file_(file.parent_path(), hash) {}
  void write(std::string_view data) override { file_.write(data); }
  StoredFile commit() override { return file_.commit(name_); }

 private:
  std::string name_;
  UploadFile file_;
};

class ObjectTarget : public UploadTarget {
 public:
  ObjectTarget(ObjectStore& store, const std::string& name, bool hash)
      : writer_(store.put(name)), hash_(hash) {}
  void write(std::string_view data) override {
    // Hashing follows the write, so a piece the store refused never enters the hash.
    writer_->write(data);
    if (hash_) sha_.update(data);
  }
  StoredFile commit() override {
    writer_->commit();
    const auto size = static_cast<std::int64_t>(writer_->size());
    // An object has no inode or modification time here, so its stamp carries the size alone: 2048
    // bytes give "object:2048".
    return StoredFile{size, hash_ ? sha_.hex() : "", "object:" + std::to_string(size)};
  }

 private:
  std::unique_ptr<ObjectWriter> writer_;
  bool hash_;
  Sha256 sha_;
};

}  // namespace

std::unique_ptr<UploadTarget> UploadTarget::open(App& app, const std::string& name, bool hash) {
  if (const auto file = app.media->local_file(name))
    return std::make_unique<FileTarget>(*file, hash);
  return std::make_unique<ObjectTarget>(*app.media, name, hash);
}

HttpError store_failure(const std::exception& e) {
  // ObjectError is tested first so that its text goes to the log and not into the 507 answer.
  if (dynamic_cast<const ObjectError*>(&e)) return store_unavailable(e);
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  // code().message() leaves out the internal what() prefix, so a full disk reads "No space left on
  // device".
  const std::string reason = system ? system->code().message() : std::string(e.what());
  return HttpError(507, "The server could not store the file (" + reason + ").");
}

HttpError store_unavailable(const std::exception& e) {
  std::cerr << "media: " << e.what() << std::endl;
  return Unavailable("The media store cannot be reached just now. Please try again in a moment.");
}

}  // namespace quillet
