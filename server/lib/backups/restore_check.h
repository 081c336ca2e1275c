// The first pass of a restore: reads the whole archive, checks every entry's place, size and
// checksum against the manifest and parses the records. Throws BadRequest naming the fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "backups/archive.h"
#include "backups/library.h"
#include "stories/story_record.h"

namespace quillet {

struct CheckedStory {
  json record;          // as stored in the backup
  StoryContent content; // checked the way a save checks it
};

struct CheckedBackup {
  int version = 0;
  std::map<std::string, CheckedStory> stories;  // by id
  std::map<std::string, std::string> media;     // name -> SHA-256
  std::map<std::string, json> translations;     // story id -> [{lang, version, doc}]
  std::map<std::string, json> hosted;           // story id -> {hostedBase, remoteId, remoteUrl}
  std::map<std::string, json> words;            // recording name -> [[startMs, endMs, "word"]]
  std::optional<json> settings;
  std::optional<json> questions;  // the account's interview questions, when the backup has them
};

// Whether `value` has the shape of a recording's word timings: [[startMs, endMs, "word"], ...].
bool is_word_timings(const json& value);

// Takes the bytes of media entries in the same pass that checks them: `begin` answers whether
// it wants the entry named (a media file name); then `data` gets its bytes and `end` its digest.
struct MediaSink {
  std::function<bool(const std::string& name)> begin;
  std::function<void(std::string_view bytes)> data;
  std::function<void(const std::string& sha256)> end;
};

// What the entries of the archive read from `source` may be; `max_media` bounds one media file,
// `max_total` the bytes of all entries together. Reads the archive once, as it comes; `sink`,
// when given, takes the media on the way.
CheckedBackup check_backup(TarSource source, std::uint64_t max_media, std::uint64_t max_total,
                           const MediaSink* sink = nullptr);

// The backup path of an entry, without "quillet-backup/", or nothing when it lies elsewhere.
std::optional<std::string> backup_relative_path(const std::string& path);

}  // namespace quillet
