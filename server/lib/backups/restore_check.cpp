/*
 * Reads a whole archive in one pass, then judges what was read. scan_archive() gives each entry's
 * path a kind, hashes its bytes and keeps the text of records in a Scan; check_scan() compares
 * that with the manifest and only then turns records into a CheckedBackup. Media bytes reach the
 * sink during the pass, before the manifest has been compared, so what a sink took is provisional
 * until check_backup() returns. Refusals are thrown as BadRequest, and an ArchiveError from the
 * reader is turned into one.
 */
#include "backups/restore_check.h"

#include <cctype>
#include <memory>

#include "backups/archive.h"
#include "backups/restore.h"
#include "media/media_format.h"

namespace quillet {
namespace {

constexpr std::uint64_t kMaxRecordBytes = 16ull * 1024 * 1024;    // a story or the settings
// The manifest has a line for every file, so its limit is higher: at 100000 entries, 64 MiB leaves
// about 671 bytes for each.
constexpr std::uint64_t kMaxManifestBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kMaxPageBytes = 64ull * 1024 * 1024;      // an HTML page

// The kind sets an entry's size limit and whether its text is kept: media and pages are only
// hashed, folders are skipped, and the rest are held in memory as records.
enum class Kind { kFolder, kManifest, kSettings, kStory, kOwned, kWords, kMedia, kPage };

struct Seen {
  std::uint64_t size;
  std::string sha256;
};

// A key in `records` is also in `files`, but not the reverse. Folders are in neither.
struct Scan {
  std::string buf = std::string(1024 * 1024, '\0');  // one read buffer for every entry
  std::map<std::string, Seen> files;           // relative path -> what was read
  std::map<std::string, std::string> records;  // JSON files kept whole: relative path -> text
};

[[noreturn]] void damaged(const std::string& why) {
  throw BadRequest("The backup is damaged and was not restored: " + why);
}

[[noreturn]] void foreign() {
  throw BadRequest("This file is not a Quillet backup. Choose a file made with \"Back up all stories\".");
}

// Neither a dot nor a slash passes, so an id is a single plain path component of 1 to 64
// characters.
bool is_id(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  // std::isalnum() is undefined for negative values, hence the cast for bytes above 127.
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// Cuts `s` down in place, "stories/a1.json" to "a1", and leaves it untouched when it answers
// false. The length test keeps prefix and suffix from overlapping; the middle may still be empty,
// which callers have to refuse.
bool strip(std::string_view& s, std::string_view prefix, std::string_view suffix) {
  if (s.size() < prefix.size() + suffix.size() || s.substr(0, prefix.size()) != prefix ||
      s.substr(s.size() - suffix.size()) != suffix)
    return false;
  s = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
  return true;
}

// What a relative path names, or nothing for a path that has no place in a backup.
std::optional<Kind> classify(const std::string& rel, bool directory) {
  if (directory) {
    for (const char* d : {"", "stories", "media", "html", "translations", "hosted", "words"})
      if (rel == d || rel == std::string(d) + "/") return Kind::kFolder;
    return std::nullopt;
  }
  if (rel == "manifest.json") return Kind::kManifest;
  if (rel == "settings.json" || rel == "questions.json") return Kind::kSettings;  // records
  if (rel == "index.html") return Kind::kPage;
  std::string_view v = rel;
  if (strip(v, "stories/", ".json") && is_id(v)) return Kind::kStory;
  // A strip() that succeeded has shortened `v` even when the id test then failed, so each attempt
  // starts again from `rel`.
  v = rel;
  if ((strip(v, "translations/", ".json") || strip(v = rel, "hosted/", ".json")) && is_id(v))
    return Kind::kOwned;
  v = rel;
  // A words file is named after its recording with ".json" added, so what remains here has to be a
  // media name itself.
  if (strip(v, "words/", ".json") && stored_name_format(v)) return Kind::kWords;
  v = rel;
  if (strip(v, "html/", ".html") && is_id(v)) return Kind::kPage;
  v = rel;
  if (strip(v, "media/", "") && stored_name_format(v)) return Kind::kMedia;
  return std::nullopt;
}

std::uint64_t size_limit(Kind kind, std::uint64_t max_media) {
  switch (kind) {
    case Kind::kManifest: return kMaxManifestBytes;
    case Kind::kStory:
    case Kind::kOwned:
    case Kind::kWords:
    case Kind::kSettings: return kMaxRecordBytes;
    case Kind::kPage: return kMaxPageBytes;
    default: return max_media;
  }
}

// Reads one entry's data, hashing it, keeping the text of records and handing media to `sink`.
void read_entry(TarReader& tar, const std::string& rel, Kind kind, std::uint64_t limit,
                std::uint64_t& total, std::uint64_t max_total, Scan& scan, const MediaSink* sink) {
  Sha256 sha;
  std::uint64_t size = 0;
  std::string text;
  const bool keep = kind != Kind::kFolder && kind != Kind::kMedia && kind != Kind::kPage;
  // The 6 is the length of "media/". When `begin` declines, the entry gets no `data` or `end` call
  // but is still hashed and counted.
  const bool give = sink && kind == Kind::kMedia && sink->begin(rel.substr(6));
  std::string& buf = scan.buf;
  while (const size_t n = tar.read(buf.data(), buf.size())) {
    size += n;
    total += n;
    // The limits are tested on every chunk, before it is kept or handed on, so an oversized entry
    // is stopped within one buffer of its limit instead of being read to its end.
    if (size > limit) damaged("\"" + rel + "\" is larger than such a file can be.");
    if (total > max_total) damaged("it holds more data than a restore may take.");
    const std::string_view chunk(buf.data(), n);
    sha.update(chunk);
    if (keep) text.append(chunk);
    if (give) sink->data(chunk);
  }
  scan.files[rel] = Seen{size, sha.hex()};
  // `end` comes only after the entry was read completely; when reading throws, a sink is left with
  // a `begin` that has no `end`.
  if (give) sink->end(scan.files[rel].sha256);
  if (keep) scan.records[rel] = std::move(text);
}

using OpenTar = std::function<std::unique_ptr<TarReader>()>;

Scan scan_archive(const OpenTar& open, std::uint64_t max_media, std::uint64_t max_total,
                  const MediaSink* sink) {
  Scan scan;
  std::uint64_t total = 0;
  size_t entries = 0;
  try {
    // Opened inside the try, so an ArchiveError thrown while opening is also reported as a
    // BadRequest.
    const std::unique_ptr<TarReader> reader = open();
    TarReader& tar = *reader;
    TarEntry entry;
    while (tar.next(entry)) {
      // Folders count too. Entry 100000 is accepted and the next one refused.
      if (++entries > kMaxBackupEntries)
        damaged("it holds more than " + std::to_string(kMaxBackupEntries) + " files.");
      const auto rel = backup_relative_path(entry.path);
      const auto kind = rel ? classify(*rel, entry.directory) : std::nullopt;
      if (!kind || (!entry.regular && *kind != Kind::kFolder))
        damaged("it holds \"" + entry.path + "\", which has no place in a backup.");
      if (*kind == Kind::kFolder) continue;
      // A second entry of the same name would replace the first one's digest, and the manifest
      // would then be compared with the later one only.
      if (scan.files.count(*rel)) damaged("\"" + *rel + "\" appears twice.");
      read_entry(tar, *rel, *kind, size_limit(*kind, max_media), total, max_total, scan, sink);
    }
  } catch (const ArchiveError& e) {
    // Failing before the first entry means this is no archive of ours; failing later means one
    // that broke off or was altered.
    if (entries == 0) foreign();
    damaged(std::string(e.what()) + ".");
  }
  return scan;
}

// With exceptions turned off, unparsable text gives a discarded value, which is not an object, so
// bad syntax and a wrong type end in the same message. `rel` must be a kept record, or at()
// throws.
json parse_record(const Scan& scan, const std::string& rel) {
  const json value = json::parse(scan.records.at(rel), nullptr, false);
  if (!value.is_object()) damaged("\"" + rel + "\" is not a readable record.");
  return value;
}

// Every listed file is there with its size and digest, and nothing unlisted is.
void match_manifest(const Scan& scan, const json& manifest) {
  const auto files = manifest.find("files");
  if (files == manifest.end() || !files->is_array()) foreign();
  std::set<std::string> listed;
  for (const auto& f : *files) {
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string()) foreign();
    const std::string path = f["path"];
    listed.insert(path);
    const auto seen = scan.files.find(path);
    if (seen == scan.files.end()) damaged("\"" + path + "\" is missing.");
    // An absent field becomes null, which equals neither a number nor a string, so it fails like a
    // wrong one. Comparing as json avoids a conversion that could throw on an unexpected type.
    if (f.value("size", json()) != json(seen->second.size) ||
        f.value("sha256", json()) != json(seen->second.sha256))
      damaged("\"" + path + "\" does not match its checksum.");
  }
  // The loop above finds files that are missing or changed; this one finds extras. The manifest
  // cannot list its own digest, so it is exempt.
  for (const auto& [path, seen] : scan.files)
    if (path != "manifest.json" && !listed.count(path))
      damaged("\"" + path + "\" is not in its manifest.");
}

CheckedStory check_story(const Scan& scan, const std::string& rel, const std::string& id) {
  json record = parse_record(scan, rel);
  // The file name becomes the story's key, so the id inside the record has to agree with it.
  if (record.value("id", json()) != json(id)) damaged("\"" + rel + "\" names another story.");
  try {
    StoryContent content = read_story_body(record);
    return CheckedStory{std::move(record), std::move(content)};
  } catch (const HttpError& e) {
    damaged("the story \"" + id + "\" is not valid (" + e.what() + ")");
  }
}

// `max` counts bytes, not characters, and empty text is refused.
bool is_short_text(const json& value, size_t max) {
  return value.is_string() && !value.get_ref<const std::string&>().empty() &&
         value.get_ref<const std::string&>().size() <= max;
}

// [{lang, version, doc}] with a language code, a version and an object each.
bool is_translations(const json& value) {
  // An empty list passes; more than 16 translations do not.
  if (!value.is_array() || value.size() > 16) return false;
  for (const auto& t : value) {
    if (!t.is_object() || !is_short_text(t.value("lang", json()), 8) ||
        !is_short_text(t.value("version", json()), 128) || !t.value("doc", json()).is_object())
      return false;
  }
  return true;
}

bool is_hosted_copy(const json& value) {
  return value.is_object() && is_short_text(value.value("hostedBase", json()), 2048) &&
         is_short_text(value.value("remoteId", json()), 256) &&
         is_short_text(value.value("remoteUrl", json()), 4096);
}

// The story-owned files and word timings, each checked for its shape and its owner's presence.
void read_owned(const Scan& scan, CheckedBackup& out) {
  // Owners are looked up in out.stories and out.media, so both must be filled before this runs.
  for (const auto& [rel, seen] : scan.files) {
    std::string_view v = rel;
    const bool translations = strip(v, "translations/", ".json");
    if (translations || strip(v = rel, "hosted/", ".json")) {
      const std::string id(v);
      // parse_record() would refuse translations, which are an array. A discarded value from
      // broken text fails the shape tests below.
      const json value = json::parse(scan.records.at(rel), nullptr, false);
      if (!out.stories.count(id)) damaged("\"" + rel + "\" belongs to a story that is not in it.");
      if (translations ? !is_translations(value) : !is_hosted_copy(value))
        damaged("\"" + rel + "\" is not a readable record.");
      (translations ? out.translations : out.hosted)[id] = value;
    } else if (strip(v = rel, "words/", ".json")) {
      const std::string name(v);
      json value = json::parse(scan.records.at(rel), nullptr, false);
      if (!out.media.count(name)) damaged("\"" + rel + "\" belongs to a file that is not in it.");
      if (!is_word_timings(value)) damaged("\"" + rel + "\" is not a readable record.");
      out.words[name] = std::move(value);
    }
  }
}

// Checks what a scan found against its manifest and parses the records.
CheckedBackup check_scan(const Scan& scan) {
  if (!scan.records.count("manifest.json")) {
    // An archive with nothing but folders counts as foreign, one with files but no manifest as
    // damaged.
    if (scan.files.empty()) foreign();
    damaged("its manifest is missing.");
  }
  const json manifest = json::parse(scan.records.at("manifest.json"), nullptr, false);
  if (!manifest.is_object() || manifest.value("format", json()) != json(kBackupFormat)) foreign();
  const json version = manifest.value("version", json());
  // The integer test has to come first, since get() throws on a string.
  if (!version.is_number_integer() || version.get<std::int64_t>() < 1 ||
      version.get<std::int64_t>() > kBackupVersion)
    throw BadRequest("This backup was made by a newer version of Quillet and cannot be read here.");
  // Done before any record is parsed, so an altered story is reported as a checksum mismatch and
  // not as invalid content.
  match_manifest(scan, manifest);

  CheckedBackup out;
  out.version = version.get<int>();
  for (const auto& [rel, seen] : scan.files) {
    std::string_view v = rel;
    // classify() already vetted the path during the scan, so prefix and suffix are enough to tell
    // the kind here.
    if (strip(v, "stories/", ".json")) out.stories[std::string(v)] = check_story(scan, rel, std::string(v));
    v = rel;
    if (strip(v, "media/", "")) out.media[std::string(v)] = seen.sha256;
  }
  read_owned(scan, out);
  // Both records are optional; when absent, the field stays empty.
  if (scan.records.count("settings.json")) out.settings = parse_record(scan, "settings.json");
  if (scan.records.count("questions.json")) out.questions = parse_record(scan, "questions.json");
  return out;
}

}  // namespace

// [[0, 250, "Once"]] passes and [[0, 250]] does not; an empty list passes. Only the shape is
// tested, not the order of the times.
bool is_word_timings(const json& value) {
  if (!value.is_array()) return false;
  for (const auto& w : value) {
    if (!w.is_array() || w.size() != 3 || !w[0].is_number() || !w[1].is_number() ||
        !w[2].is_string())
      return false;
  }
  return true;
}

// "quillet-backup/stories/a1.json" gives "stories/a1.json". The root folder written without its
// slash gives an empty path, which classify() accepts as a folder.
std::optional<std::string> backup_relative_path(const std::string& path) {
  const std::string root = kBackupRoot;
  if (path.compare(0, root.size(), root) == 0) return path.substr(root.size());
  if (path + "/" == root) return std::string();
  return std::nullopt;
}

CheckedBackup check_backup(TarSource source, std::uint64_t max_media, std::uint64_t max_total,
                           const MediaSink* sink) {
  // Moves `source` away, so it can be called only once; scan_archive() does so inside its try.
  const OpenTar open = [&source] { return std::make_unique<TarReader>(std::move(source)); };
  return check_scan(scan_archive(open, max_media, max_total, sink));
}

}  // namespace quillet
