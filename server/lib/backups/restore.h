// Reading a library backup into this installation: every checksum is verified before anything
// changes; stories that are missing are added, identical ones left alone, older ones here updated,
// and a story that is newer here is kept beside the backup's copy.
#pragma once

#include <filesystem>

#include "backups/library.h"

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

// Verifies and imports the archive at `file`. Throws BadRequest with a message for the user when
// the archive is damaged, foreign or not valid; nothing is changed then.
RestoreReport restore_backup(App& app, const LibraryScope& scope, const std::filesystem::path& file);

}  // namespace quillet
