// An upload as a file that exports, programs and copies can read: the stored file itself with
// local files, else a private copy of the object in DATA_DIR/scratch/RANDOM/, removed with its last holder.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "handler.h"

namespace quillet {

class MediaFile {
 public:
  MediaFile(std::filesystem::path path, bool copy) : path_(std::move(path)), copy_(copy) {}
  ~MediaFile();  // removes a copy
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool copy_;
};

// A fresh folder DATA_DIR/scratch/RANDOM, removed with everything in it on destruction. Throws
// HttpError 507 when it cannot be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::filesystem::path& data_dir);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The upload behind URL "/uploads/NAME". Throws BadRequest for any other URL, NotFound when it
// no longer exists, Unavailable when the media store cannot be read.
std::shared_ptr<const MediaFile> open_upload_file(App& app, std::string_view url);

// Removes the copies that a killed server left in DATA_DIR/scratch.
void clear_media_scratch(const std::filesystem::path& data_dir);

}  // namespace quillet
