#include "backups/restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "backups/archive.h"
#include "backups/restore_check.h"
#include "media/media_format.h"
#include "settings/settings.h"
#include "stories/stories.h"
#include "store/media_store.h"
#include "store/stories_store.h"
#include "support/support.h"
#include "media/upload_file.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// How the backup's media land here: the name each one has here, and the files written anew.
struct MediaPlan {
  std::map<std::string, std::string> renamed;  // backup name -> name here, where they differ
  std::set<std::string> to_write;              // names (here) to extract from the archive
  std::vector<std::string> written;            // names stored so far (removed on failure)
};

std::string file_sha256(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  Sha256 sha;
  std::string buf(256 * 1024, '\0');
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) sha.update({buf.data(), static_cast<size_t>(n)});
  ::close(fd);
  return sha.hex();
}

// Media already here under the same name with the same bytes are reused; a name taken by other
// bytes gets a new name.
MediaPlan plan_media(App& app, const CheckedBackup& backup) {
  MediaPlan plan;
  for (const auto& [name, sha] : backup.media) {
    const fs::path here = app.store.uploads_dir() / name;
    std::error_code ec;
    const bool present = media_kind(app.store.db(), name) && fs::exists(here, ec);
    if (present && file_sha256(here) == sha) continue;
    const std::string target = present ? new_upload_name(*stored_name_format(name)) : name;
    if (target != name) plan.renamed[name] = target;
    plan.to_write.insert(target);
  }
  return plan;
}

void remove_written(App& app, const MediaPlan& plan) {
  for (const auto& name : plan.written) {
    std::error_code ec;
    fs::remove(app.store.uploads_dir() / name, ec);
  }
}

// Second pass: stores the planned media, checking each digest again while copying.
void write_media(App& app, const fs::path& file, const CheckedBackup& backup, MediaPlan& plan) {
  TarReader tar(file);
  TarEntry entry;
  std::string buf(256 * 1024, '\0');
  while (tar.next(entry)) {
    const auto rel = backup_relative_path(entry.path);
    if (!rel || rel->rfind("media/", 0) != 0 || !entry.regular) continue;
    const std::string name = rel->substr(6);
    const std::string target = plan.renamed.count(name) ? plan.renamed[name] : name;
    if (!plan.to_write.count(target)) continue;
    UploadFile out(app.store.uploads_dir());
    Sha256 sha;
    while (const size_t n = tar.read(buf.data(), buf.size())) {
      out.write({buf.data(), n});
      sha.update({buf.data(), n});
    }
    if (sha.hex() != backup.media.at(name))
      throw BadRequest("The backup changed while it was read; nothing was restored.");
    out.commit(target);
    plan.written.push_back(target);
  }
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
}

// Adds, leaves, updates or keeps beside one story of the backup.
void import_story(App& app, const LibraryScope& scope, const CheckedStory& story,
                  const MediaPlan& plan, RestoreReport& report) {
  Db& db = app.store.db();
  const json record = renamed_record(story.record, plan);
  const StoryContent content = read_story_body(record);
  check_refs(db, record.value("id", ""), content);
  StoryRow row = row_of(record, content, scope.owner);
  const auto here = load_story(db, row.id);
  const bool mine = here && (scope.all_stories || equals_ignoring_case(here->owner_name, scope.owner));
  if (!here) {
    save_row(db, row, content, false);
    ++report.added;
  } else if (mine && here->status == row.status && json::parse(here->doc) == content.doc) {
    ++report.unchanged;
  } else if (mine && here->updated_at < row.updated_at) {
    row.owner_name = here->owner_name;
    save_row(db, row, content, true);
    ++report.updated;
  } else {
    const std::string original = row.id;
    row.id = random_id();
    save_row(db, row, content, false);
    if (mine) report.kept_both.push_back({{"id", original}, {"copyId", row.id}, {"storyName", row.story_name}});
    else ++report.added;
  }
}

void import_records(App& app, const LibraryScope& scope, const CheckedBackup& backup,
                    const MediaPlan& plan, RestoreReport& report) {
  Db& db = app.store.db();
  Tx tx(db);
  for (const auto& name : plan.written) {
    const auto format = stored_name_format(name);
    insert_media(db, name, kind_name(format->kind), format->mime,
                 static_cast<std::int64_t>(fs::file_size(app.store.uploads_dir() / name)));
  }
  for (const auto& [id, story] : backup.stories) import_story(app, scope, story, plan, report);
  tx.commit();
}

}  // namespace

json RestoreReport::to_json() const {
  return {{"added", added}, {"unchanged", unchanged}, {"updated", updated},
          {"keptBoth", kept_both}, {"settings", settings}};
}

RestoreReport restore_backup(App& app, const LibraryScope& scope, const fs::path& file) {
  const CheckedBackup backup = check_backup(file, app.config.max_upload_bytes, app.config.max_restore_bytes * 4);
  MediaPlan plan = plan_media(app, backup);
  RestoreReport report;
  try {
    write_media(app, file, backup, plan);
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
  return report;
}

}  // namespace quillet
