#include "backups/restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "backups/archive.h"
#include "backups/backup_store.h"
#include "backups/restore_check.h"
#include "media/media_format.h"
#include "settings/questions.h"
#include "settings/settings.h"
#include "stories/stories.h"
#include "store/media_store.h"
#include "search/search_store.h"
#include "stories/word_timings.h"
#include "store/hosted_store.h"
#include "store/stories_store.h"
#include "store/translations_store.h"
#include "store/word_timings_store.h"
#include "support/support.h"
#include "media/media.h"
#include "media/upload_file.h"
#include "media/upload_target.h"
#include "objects/object_store.h"
#include "support/sha256.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// How the backup's media land here: the name each one has here, and the files written anew.
struct MediaPlan {
  std::map<std::string, std::string> renamed;  // backup name -> name here, where they differ
  std::set<std::string> to_write;              // names (here) to extract from the archive
  std::vector<std::string> written;            // names stored so far (removed on failure)
  std::map<std::string, StoredFile> stored;    // what each written file holds
};

// The SHA-256 of upload `name` as stored, and its stamp; nothing when it cannot be read.
std::optional<std::string> media_sha256(App& app, const std::string& name, std::string& stamp) {
  if (const auto file = app.media->local_file(name)) {
    stamp = file_stamp(*file);
    return file_sha256(*file);
  }
  try {
    Sha256 sha;
    const std::uint64_t size = app.media->read(name, 0, std::nullopt, [&](std::string_view piece) {
      sha.update(piece);
      return true;
    });
    stamp = "object:" + std::to_string(size);
    return sha.hex();
  } catch (const ObjectNotFound&) {
    return std::nullopt;
  } catch (const ObjectError& e) {
    throw store_unavailable(e);
  }
}

// The checksum of upload `name` here, computed and kept now if it was stored before checksums
// were; nothing when it is not recorded or its file is gone.
std::optional<std::string> checksum_here(App& app, const std::string& name) {
  Db& db = app.store.db();
  const auto stored = media_checksum(db, name);
  if (!stored || !upload_exists(app, name)) return std::nullopt;
  if (!stored->sha256.empty()) return stored->sha256;
  std::string stamp;
  const auto sha = media_sha256(app, name, stamp);
  if (!sha) return std::nullopt;
  set_media_checksum(db, name, *sha, stamp);
  return sha;
}

// An upload here of the same kind and extension holding exactly these bytes, if any.
std::optional<std::string> same_bytes_here(App& app, const std::string& name, const std::string& sha) {
  const auto format = stored_name_format(name);
  const std::string ext = fs::path(name).extension().string();
  for (const auto& other : media_with_checksum(app.store.db(), kind_name(format->kind), sha)) {
    if (fs::path(other).extension() == ext && upload_exists(app, other)) return other;
  }
  return std::nullopt;
}

// Media already here with the same bytes (under the same name or another) are reused; a name
// taken by other bytes gets a new name.
MediaPlan plan_media(App& app, const CheckedBackup& backup) {
  MediaPlan plan;
  for (const auto& [name, sha] : backup.media) {
    const auto here = checksum_here(app, name);
    if (here && *here == sha) continue;
    if (const auto other = same_bytes_here(app, name, sha)) {
      plan.renamed[name] = *other;
      continue;
    }
    const bool taken = media_kind(app.store.db(), name) || upload_exists(app, name);
    const std::string target = taken ? new_upload_name(*stored_name_format(name)) : name;
    if (target != name) plan.renamed[name] = target;
    plan.to_write.insert(target);
  }
  return plan;
}

void remove_written(App& app, const MediaPlan& plan) {
  for (const auto& name : plan.written) remove_upload(app, name);
}

// Copies the archive's current entry into the media store as upload `target` (the object whole
// before any row names it); answers what was stored. Throws the store's failure as an answer.
StoredFile keep_restored_media(App& app, TarReader& tar, std::string& buf, const std::string& target) {
  try {
    const auto out = UploadTarget::open(app, target);
    while (const size_t n = tar.read(buf.data(), buf.size())) out->write({buf.data(), n});
    return out->commit();
  } catch (const ObjectError& e) {
    throw store_failure(e);
  }
}

// Another pass over the archive: stores the media to be written as `targets`, checking each
// digest again while copying.
void write_media(App& app, const fs::path& file, const CheckedBackup& backup, MediaPlan& plan,
                 const std::set<std::string>& targets) {
  TarReader tar(file);
  TarEntry entry;
  std::string buf(1024 * 1024, '\0');
  while (tar.next(entry)) {
    const auto rel = backup_relative_path(entry.path);
    if (!rel || rel->rfind("media/", 0) != 0 || !entry.regular) continue;
    const std::string name = rel->substr(6);
    const std::string target = plan.renamed.count(name) ? plan.renamed[name] : name;
    if (!targets.count(target)) continue;
    const StoredFile stored = keep_restored_media(app, tar, buf, target);
    plan.written.push_back(target);
    if (stored.sha256 != backup.media.at(name))
      throw BadRequest("The backup changed while it was read; nothing was restored.");
    plan.stored[target] = stored;
  }
}

// Stores the planned media: those taken out during the check are renamed into place; the rest
// (a name taken here by other bytes) are read again from the archive.
void store_media(App& app, const fs::path& file, const CheckedBackup& backup, MediaPlan& plan,
                 ExtractedMedia& taken) {
  std::set<std::string> left;
  for (const auto& [name, sha] : backup.media) {
    const auto renamed = plan.renamed.find(name);
    const std::string target = renamed == plan.renamed.end() ? name : renamed->second;
    if (!plan.to_write.count(target)) continue;
    // Media taken out during the check are local files: renamed into place when media are files,
    // read again from the archive into the store otherwise.
    UploadFile* out = app.media->keeps_local_files() ? taken.file(name) : nullptr;
    if (!out) {
      left.insert(target);
      continue;
    }
    StoredFile stored = out->commit(target);
    stored.sha256 = sha;  // checked on the way against the manifest
    plan.written.push_back(target);
    plan.stored[target] = stored;
  }
  if (!left.empty()) write_media(app, file, backup, plan, left);
}

// The record with every media URL renamed as planned.
json renamed_record(const json& record, const MediaPlan& plan) {
  if (plan.renamed.empty()) return record;
  std::string text = record.dump();
  for (const auto& [from, to] : plan.renamed) {
    const std::string a = "\"" + upload_url(from) + "\"", b = "\"" + upload_url(to) + "\"";
    for (size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size()))
      text.replace(at, a.size(), b);
  }
  return json::parse(text);
}

bool is_iso_time(const std::string& s) {
  static const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
      return false;
  return true;
}

StoryRow row_of(const json& record, const StoryContent& content, const std::string& owner) {
  StoryRow row;
  row.id = record.value("id", "");
  row.owner_name = owner;
  set_content(row, content);
  const std::string updated = record.value("updatedAt", json("")).is_string() ? record.value("updatedAt", "") : "";
  if (is_iso_time(updated)) row.updated_at = updated;
  row.created_at = row.updated_at;
  const std::string published = record.value("publishedAt", json("")).is_string() ? record.value("publishedAt", "") : "";
  if (row.status == "published") row.published_at = is_iso_time(published) ? published : row.updated_at;
  return row;
}

std::vector<std::string> names_of(const StoryContent& content) {
  std::vector<std::string> names;
  for (const auto& ref : content.media) names.push_back(ref.name);
  return names;
}

void check_refs(Db& db, const std::string& id, const StoryContent& content) {
  for (const auto& ref : content.media) {
    const auto kind = media_kind(db, ref.name);
    if (!kind || *kind != kind_name(ref.kind))
      throw BadRequest("The backup is damaged and was not restored: the story \"" + id +
                       "\" refers to a file that is not in it.");
  }
}

void save_row(Db& db, const StoryRow& row, const StoryContent& content, bool update) {
  if (update) update_story(db, row);
  else insert_story(db, row);
  set_story_media(db, row.id, names_of(content));
  index_story(db, row.id, content.doc);
}

bool same_content(const StoryRow& here, const StoryRow& row, const StoryContent& content) {
  return here.status == row.status && json::parse(here.doc) == content.doc;
}

// What one story of the backup became here.
enum class Outcome { kAdded, kUnchanged, kUpdated, kCopied };

// Adds, leaves, updates or keeps beside one story of the backup; `row.id` ends as its id here.
// A copy kept beside is not made again when an identical one is already here.
Outcome import_row(Db& db, const LibraryScope& scope, StoryRow& row, const StoryContent& content) {
  const auto here = load_story(db, row.id);
  const bool mine = here && (scope.all_stories || equals_ignoring_case(here->owner_name, scope.owner));
  if (!here) {
    save_row(db, row, content, false);
    return Outcome::kAdded;
  }
  if (mine && same_content(*here, row, content)) return Outcome::kUnchanged;
  if (mine && here->updated_at < row.updated_at) {
    row.owner_name = here->owner_name;
    save_row(db, row, content, true);
    return Outcome::kUpdated;
  }
  for (const auto& id : stories_named(db, scope.owner, scope.all_stories, row.story_name)) {
    const auto copy = load_story(db, id);
    if (copy && same_content(*copy, row, content)) {
      row.id = id;
      return Outcome::kUnchanged;
    }
  }
  row.id = random_id();
  save_row(db, row, content, false);
  return mine ? Outcome::kCopied : Outcome::kAdded;
}

// The story's translations and hosted copy: the backup's replace those here when its record was
// taken; otherwise they only fill what is missing. A copy kept beside gets no hosted copy (the
// story here keeps updating that one).
void import_owned(Db& db, const CheckedBackup& backup, const std::string& from, const std::string& to,
                  Outcome outcome) {
  const bool replace = outcome != Outcome::kUnchanged;
  if (const auto t = backup.translations.find(from); t != backup.translations.end()) {
    std::set<std::string> have;
    for (const auto& here : story_translations(db, to)) have.insert(here.lang);
    for (const auto& tr : t->second)
      if (replace || !have.count(tr["lang"].get<std::string>()))
        save_translation(db, to, tr["lang"], tr["version"], tr["doc"]);
  }
  const auto h = backup.hosted.find(from);
  if (h == backup.hosted.end() || outcome == Outcome::kCopied || (!replace && find_hosted_copy(db, to)))
    return;
  save_hosted_copy(db, to, HostedCopy{h->second["hostedBase"], h->second["remoteId"], h->second["remoteUrl"]});
}

// Imports one story of the backup and what it owns.
void import_story(App& app, const LibraryScope& scope, const CheckedBackup& backup,
                  const CheckedStory& story, const MediaPlan& plan, RestoreReport& report) {
  Db& db = app.store.db();
  const json record = renamed_record(story.record, plan);
  StoryContent content = read_story_body(record);
  check_refs(db, record.value("id", ""), content);
  attach_word_timings(db, content.doc);
  StoryRow row = row_of(record, content, scope.owner);
  const std::string original = row.id;
  const Outcome outcome = import_row(db, scope, row, content);
  import_owned(db, backup, original, row.id, outcome);
  switch (outcome) {
    case Outcome::kAdded: ++report.added; break;
    case Outcome::kUnchanged: ++report.unchanged; break;
    case Outcome::kUpdated: ++report.updated; break;
    case Outcome::kCopied:
      report.kept_both.push_back({{"id", original}, {"copyId", row.id}, {"storyName", row.story_name}});
  }
}

// The word timings of the backup's recordings, by their names here: the words files, or (for a
// backup without them) the timings its records carry.
std::map<std::string, json> backup_words(const CheckedBackup& backup, const MediaPlan& plan) {
  std::map<std::string, json> words;
  auto here = [&](const std::string& name) {
    const auto it = plan.renamed.find(name);
    return it == plan.renamed.end() ? name : it->second;
  };
  for (const auto& [name, w] : backup.words) words[here(name)] = w;
  if (!backup.words.empty()) return words;
  for (const auto& [id, story] : backup.stories) {
    const json& recordings = story.record.value("recordings", json::object());
    if (!recordings.is_object()) continue;
    for (const auto& [key, entry] : recordings.items()) {
      if (!entry.is_object() || !entry.contains("wordTimings") || !entry["url"].is_string()) continue;
      const auto name = upload_name_from_url(entry["url"].get<std::string>());
      if (name && backup.media.count(*name) && is_word_timings(entry["wordTimings"]))
        words.emplace(here(*name), entry["wordTimings"]);
    }
  }
  return words;
}

// Keeps the word timings of recordings that have none here.
void import_words(Db& db, const std::map<std::string, json>& words) {
  for (const auto& [name, w] : words)
    if (media_kind(db, name) && !word_timings(db, name)) save_word_timings(db, name, w.dump());
}

void import_records(App& app, const LibraryScope& scope, const CheckedBackup& backup,
                    const MediaPlan& plan, RestoreReport& report) {
  Db& db = app.store.db();
  const auto words = backup_words(backup, plan);
  report = in_transaction(db, [&] {
    RestoreReport counted;  // from scratch on every run
    for (const auto& name : plan.written) {
      const auto format = stored_name_format(name);
      insert_media(db, name, kind_name(format->kind), format->mime, plan.stored.at(name));
    }
    import_words(db, words);
    for (const auto& [id, story] : backup.stories) import_story(app, scope, backup, story, plan, counted);
    return counted;
  });
}

}  // namespace

json RestoreReport::to_json() const {
  return {{"added", added}, {"unchanged", unchanged}, {"updated", updated},
          {"keptBoth", kept_both}, {"settings", settings}, {"questions", questions}};
}

ExtractedMedia::ExtractedMedia(fs::path uploads) : uploads_(std::move(uploads)) {}

ExtractedMedia::~ExtractedMedia() = default;

MediaSink ExtractedMedia::sink() {
  return {[this](const std::string& name) { return begin(name); },
          [this](std::string_view bytes) { current_->write(bytes); },
          [this](const std::string&) {
            current_->seal();
            files_[current_name_] = std::move(current_);
          }};
}

UploadFile* ExtractedMedia::file(const std::string& name) {
  const auto it = files_.find(name);
  return it == files_.end() ? nullptr : it->second.get();
}

bool ExtractedMedia::begin(const std::string& name) {
  std::error_code ec;
  if (fs::exists(uploads_ / name, ec)) return false;
  current_name_ = name;
  current_ = std::make_unique<UploadFile>(uploads_, false);
  return true;
}

RestoreReport restore_backup(App& app, const LibraryScope& scope, const fs::path& file,
                             const CheckedBackup& backup, ExtractedMedia& taken) {
  MediaPlan plan = plan_media(app, backup);
  RestoreReport report;
  try {
    store_media(app, file, backup, plan, taken);
    import_records(app, scope, backup, plan, report);
  } catch (...) {
    remove_written(app, plan);
    throw;
  }
  if (scope.settings && backup.settings) {
    json settings = renamed_record(*backup.settings, plan);
    try {
      restore_settings(app, settings);
      report.settings = true;
    } catch (const HttpError& e) {
      std::cerr << "restore: settings left as they were: " << e.what() << std::endl;
    }
  }
  if (backup.questions) {
    try {
      restore_questions(app, scope.owner, *backup.questions);
      report.questions = true;
    } catch (const HttpError& e) {
      std::cerr << "restore: interview questions left as they were: " << e.what() << std::endl;
    }
  }
  return report;
}

}  // namespace quillet
