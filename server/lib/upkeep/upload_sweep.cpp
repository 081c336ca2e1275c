#include "upkeep/upload_sweep.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backups/snapshots.h"
#include "http/file_cache.h"
#include "media/media_format.h"
#include "objects/local_store.h"
#include "objects/object_store.h"
#include "store/media_store.h"
#include "store/settings_store.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

// ISO 8601 UTC with milliseconds, the form the store keeps (compares as text in time order).
std::string iso(SysClock::time_point t) {
  const std::time_t s = SysClock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// A file's SQLite URI that opens it read-only and immutable: nothing is written beside it (no
// -wal or -shm files), which suits a snapshot that never changes.
std::string immutable_uri(const fs::path& file) {
  std::string uri = "file:";
  for (const char c : file.string()) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789abcdef";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[c & 15];
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1&mode=ro";
}

// The upload name of the logo setting's stored JSON value, if it names one.
std::optional<std::string> logo_of_setting(const char* stored) {
  const auto value = nlohmann::json::parse(stored, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return upload_name_from_url(value.get<std::string>());
}

// The upload names that a database file refers to: story media and the logo. Nothing when the
// file cannot be read (then nothing may be removed).
std::optional<std::set<std::string>> snapshot_references(const fs::path& file) {
  sqlite3* db = nullptr;
  const std::string uri = immutable_uri(file);
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  std::set<std::string> names;
  bool ok = sqlite3_open_v2(uri.c_str(), &db, flags, nullptr) == SQLITE_OK;
  // The logo's setting is JSON text: its upload name is read in code, the same on both engines.
  const char* sql =
      "SELECT name, 0 FROM story_media UNION ALL "
      "SELECT value, 1 FROM settings WHERE name = 'appLogoUrl'";
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (!text) continue;
    if (sqlite3_column_int(st, 1) == 0) {
      names.insert(text);
    } else if (const auto logo = logo_of_setting(text)) {
      names.insert(*logo);
    }
  }
  ok = ok && rc == SQLITE_DONE;
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (!ok) return std::nullopt;
  return names;
}

// References held by every kept snapshot; nothing when one cannot be read.
std::optional<std::set<std::string>> snapshots_references(const Store& store) {
  std::set<std::string> all;
  for (const auto& file : list_snapshots(store.snapshots_dir())) {
    auto names = snapshot_references(file);
    if (!names) {
      std::cerr << "upload sweep: snapshot " << file << " unreadable, nothing removed" << std::endl;
      return std::nullopt;
    }
    all.merge(*names);
  }
  return all;
}

// The logo's upload name, or "" for none.
std::string logo_name(Db& db) {
  const nlohmann::json settings = read_stored_settings(db);
  const auto it = settings.find("appLogoUrl");
  if (it == settings.end() || !it->is_string()) return "";
  return upload_name_from_url(it->get<std::string>()).value_or("");
}

bool file_older_than(const fs::path& file, SysClock::time_point cutoff) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  return SysClock::from_time_t(st.st_mtime) < cutoff;
}

// Removes the objects of a shared store that no media row names and that were written before
// `cutoff`: an instance that died between an object and its row leaves one. (Local files without
// a row are kept, as they always were: a restored snapshot's later uploads stay there.)
void remove_orphan_objects(Db& db, ObjectStore& media, SysClock::time_point cutoff,
                           SweepResult& result) {
  const auto before = static_cast<std::int64_t>(SysClock::to_time_t(cutoff));
  std::vector<ObjectInfo> orphans;
  media.list("", [&](const ObjectInfo& o) {
    if (o.modified < before && stored_name_format(o.key) && !media_kind(db, o.key))
      orphans.push_back(o);
  });
  for (const auto& o : orphans) {
    if (media_kind(db, o.key)) continue;  // recorded meanwhile
    media.remove(o.key);
    ++result.removed;
    result.bytes += o.size;
  }
}

}  // namespace

SweepResult sweep_uploads(Store& store, SysClock::time_point now) {
  LocalObjectStore files(store.uploads_dir());
  return sweep_uploads(store, files, now);
}

SweepResult sweep_uploads(Store& store, ObjectStore& media, SysClock::time_point now) {
  const auto cutoff = now - kUnusedUploadDays;
  const auto in_snapshots = snapshots_references(store);
  if (!in_snapshots) return {};
  Db& db = store.db();
  const std::string logo = logo_name(db);
  SweepResult result;
  for (const auto& name : unused_media(db, iso(cutoff))) {
    if (name == logo || in_snapshots->count(name)) continue;
    const auto file = media.local_file(name);
    if (file && !file_older_than(*file, cutoff)) continue;
    const auto size = media.size(name);
    if (!forget_unused_media(db, name, iso(cutoff))) continue;  // used meanwhile
    if (!size) continue;
    media.remove(name);
    if (file) file_cache().forget(file->string());
    ++result.removed;
    result.bytes += *size;
  }
  // Writes that a killed instance began and never finished, and objects whose row never came.
  media.abort_stale_writes(std::chrono::duration_cast<std::chrono::seconds>(kStaleWrite));
  if (!media.keeps_local_files()) remove_orphan_objects(db, media, now - kStaleWrite, result);
  return result;
}

}  // namespace quillet
