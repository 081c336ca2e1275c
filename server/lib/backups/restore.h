// Reading a library backup into this installation: every checksum is verified before anything
// changes; stories that are missing are added, identical ones left alone, older ones here updated,
// and a story that is newer here is kept beside the backup's copy.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "backups/library.h"
#include "backups/restore_check.h"

namespace quillet {

// Most entries an archive may hold.
inline constexpr size_t kMaxBackupEntries = 100000;

struct RestoreReport {
  int added = 0;
  int unchanged = 0;
  int updated = 0;
  json kept_both = json::array();  // {id, copyId, storyName}: newer here, the backup's kept beside
  bool settings = false;
  bool questions = false;  // the backup's interview questions were stored
  json to_json() const;
};

class UploadFile;

// Media taken out of an archive while check_backup() reads it: each one whose name is free in
// the uploads folder is written on the way to a temporary file there (synced and closed at its
// end), to be stored or dropped once the restore is planned; the others are only hashed. The
// files not stored are removed with this object.
class ExtractedMedia {
 public:
  explicit ExtractedMedia(std::filesystem::path uploads);
  ~ExtractedMedia();
  ExtractedMedia(const ExtractedMedia&) = delete;
  ExtractedMedia& operator=(const ExtractedMedia&) = delete;

  // The sink to give check_backup(); valid while this object is.
  MediaSink sink();
  // The temporary file holding the backup's `name`, or null when it was not taken out.
  UploadFile* file(const std::string& name);

 private:
  bool begin(const std::string& name);

  std::filesystem::path uploads_;
  std::string current_name_;
  std::unique_ptr<UploadFile> current_;
  std::map<std::string, std::unique_ptr<UploadFile>> files_;
};

// Imports the archive at `file`, verified by check_backup() as `backup` with its media partly
// taken out into `taken` (the rest is read again from `file`). Throws BadRequest with a message
// for the user when the archive does not fit this installation; nothing is changed then.
RestoreReport restore_backup(App& app, const LibraryScope& scope, const std::filesystem::path& file,
                             const CheckedBackup& backup, ExtractedMedia& taken);

}  // namespace quillet
