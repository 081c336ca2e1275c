// Writing a library backup (the layout is in library.h): planned first (the library read in one
// transaction, every media file checked against the checksum kept since it was stored), then
// streamed to the client as it is made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backups/archive.h"
#include "backups/library.h"

namespace quillet {

// A stored media file as the backup will hold it.
struct BackupMedia {
  std::string name;
  std::string sha256;  // of the bytes on disk now
  std::string stamp;   // of the file those bytes were checked in
  std::uint64_t size = 0;
};

struct BackupPlan {
  std::vector<json> stories;
  std::vector<BackupMedia> media;            // present files only
  std::map<std::string, json> translations;  // story id -> [{lang, version, doc}]
  std::map<std::string, json> hosted;        // story id -> {hostedBase, remoteId, remoteUrl}
  std::map<std::string, std::string> words;  // upload name -> its word timings (JSON text)
  std::vector<std::string> changed;  // files whose bytes differ from those stored (found now)
  std::vector<std::string> missing;  // files gone from the disk (left out)
  std::map<std::string, std::vector<std::string>> users;  // upload name -> names of its stories
  json settings;                     // null when out of scope
  json questions = json::array();    // the account's interview questions
  std::string lang = "pt";
  std::filesystem::path media_dir;   // where the media files are read: the uploads folder, or
  std::shared_ptr<const void> media_copies;  // a scratch folder of copies of the store's objects
};

// Reads the scope's library and checks its media: a file whose stamp differs from the one kept
// is hashed again (and reported in `changed` when its bytes differ); a file stored before
// checksums were kept gets its checksum now. Throws DbError.
BackupPlan plan_backup(App& app, const LibraryScope& scope);

// Copies the planned media from the object store into a scratch folder the plan keeps (a plan
// made on another instance, whose copies are out of reach). Throws Unavailable.
void copy_planned_media(App& app, BackupPlan& plan);

// The changed and missing files, each with the stories that use it:
// {"changed": [{file, stories}], "missing": [...]}.
json backup_findings(const BackupPlan& plan);

// The archive of a plan (stories, what they own, media, pages, settings and the manifest last)
// made piece by piece, for an answer that pulls it as the client takes it. A file changed since
// it was planned is hashed on the way, so the manifest always lists the bytes the archive holds:
// each next() writes the following piece (a small file whole, or the next part of a media file)
// onto `out`, a media file's data to `file_out` when given (whole, without reading it; the file
// stays open until the next call), and answers false once the archive is complete. With
// `unread`, media files are not opened and their data is given to `file_out` (required then)
// as a length only, for measuring. Throws ArchiveError (also when `out` refuses bytes) or
// std::system_error.
class BackupStream {
 public:
  BackupStream(App& app, std::shared_ptr<const BackupPlan> plan, bool unread = false);
  ~BackupStream();
  bool next(const TarOutput& out, const TarFileOutput* file_out = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The exact length of the archive BackupStream makes of `plan` (its media files unread).
std::uint64_t backup_size(App& app, const BackupPlan& plan);

}  // namespace quillet
