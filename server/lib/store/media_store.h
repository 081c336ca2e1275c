// SQL of the media table: one row per stored upload, inserted once its file is in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace quillet {

// Creates the checksum columns; a step of the migration that introduces them.
extern const char* const kMediaChecksumsSql;

// What a stored file held when it was stored: its size, SHA-256, and its stamp (media/file_stamp.h)
// that tells whether the file was changed since.
struct StoredFile {
  std::int64_t size = 0;
  std::string sha256;
  std::string stamp;
};

// Records a stored upload; `kind` is "recording" or "photo".
void insert_media(Db& db, const std::string& name, const std::string& kind, const std::string& mime,
                  const StoredFile& file);

// The stored checksum of upload `name`: nothing when no such upload is recorded; an empty sha256
// when it was recorded before checksums were kept.
std::optional<StoredFile> media_checksum(Db& db, const std::string& name);
// Records the checksum and stamp of upload `name` (one stored before checksums were kept, or one
// found unchanged under a new stamp).
void set_media_checksum(Db& db, const std::string& name, const std::string& sha256,
                        const std::string& stamp);
// The uploads of kind `kind` whose stored checksum is `sha256`, oldest first.
std::vector<std::string> media_with_checksum(Db& db, const std::string& kind, const std::string& sha256);

// The kind of a recorded upload, or nothing when no such upload was recorded.
std::optional<std::string> media_kind(Db& db, const std::string& name);

// Removes the rows of the uploads among `names` that no story or take refers to any more and that
// are not `keep`; answers the names removed, whose files the caller deletes after committing.
std::vector<std::string> forget_unreferenced_media(Db& db, const std::vector<std::string>& names,
                                                   const std::string& keep);

// Records that the uploads among `names` were referenced, or stopped being referenced, `at`.
void touch_media(Db& db, const std::vector<std::string>& names, const std::string& at);

// Uploads that no story or take refers to, uploaded and last referenced before `cutoff`.
std::vector<std::string> unused_media(Db& db, const std::string& cutoff);

// Removes the row of upload `name` if it is still unused as unused_media() says; answers whether
// it did (then the caller removes the file).
bool forget_unused_media(Db& db, const std::string& name, const std::string& cutoff);

}  // namespace quillet
