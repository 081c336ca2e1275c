/*
 * Gives an upload a readable path, however the media store keeps it. open_upload_file hands out
 * the stored file itself when the store has a local one; otherwise it copies the object into a new
 * scratch folder that the returned MediaFile owns. clear_media_scratch empties the whole scratch
 * directory, so it must not run while a copy or a ScratchFolder is in use.
 */
#include "media/media_file.h"

#include <system_error>

#include "media/media_format.h"
#include "media/upload_target.h"
#include "objects/object_store.h"
#include "support/support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

fs::path scratch_dir(const fs::path& data_dir) { return data_dir / "scratch"; }

}  // namespace

ScratchFolder::ScratchFolder(const fs::path& data_dir) : path_(scratch_dir(data_dir) / random_id()) {
  std::error_code ec;
  fs::create_directories(path_, ec);
  if (ec) throw store_failure(std::system_error(ec, "cannot make a scratch folder"));
}

ScratchFolder::~ScratchFolder() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

MediaFile::~MediaFile() {
  if (!copy_) return;
  std::error_code ec;
  // The copy has its folder to itself, so the folder goes too. A stored file never gets this far.
  fs::remove_all(path_.parent_path(), ec);
}

std::shared_ptr<const MediaFile> open_upload_file(App& app, std::string_view url) {
  const auto name = upload_name_from_url(url);
  if (!name) throw BadRequest("This is not the address of a file uploaded to this server.");
  if (const auto file = app.media->local_file(*name)) {
    std::error_code ec;
    if (!fs::is_regular_file(*file, ec)) throw NotFound("The uploaded file no longer exists.");
    return std::make_shared<MediaFile>(*file, false);
  }
  // In a folder of its own, the copy keeps the upload's name (and so its media type).
  const fs::path folder = scratch_dir(app.config.data_dir) / random_id();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw store_failure(std::system_error(ec, "cannot make a scratch folder"));
  // Made before the copying starts, so when that throws, the destructor removes the folder and a
  // half-written copy.
  auto copy = std::make_shared<MediaFile>(folder / *name, true);
  try {
    copy_object_to_file(*app.media, *name, copy->path());
  } catch (const ObjectNotFound&) {
    throw NotFound("The uploaded file no longer exists.");
  } catch (const ObjectError& e) {
    throw store_unavailable(e);
  }
  return copy;
}

void clear_media_scratch(const fs::path& data_dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(scratch_dir(data_dir), ec))
    fs::remove_all(entry.path(), ec);
}

}  // namespace quillet
