#include "backups/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <cerrno>
#include <iostream>
#include <map>
#include <set>
#include <system_error>

#include "backups/archive.h"
#include "backups/backup_store.h"
#include "exports/export_html.h"
#include "exports/exports.h"
#include "media/media_file.h"
#include "media/media_format.h"
#include "media/upload_target.h"
#include "objects/object_store.h"
#include "stories/sanitizer.h"
#include "settings/questions.h"
#include "settings/settings.h"
#include "stories/stories.h"
#include "media/upload_file.h"
#include "store/hosted_store.h"
#include "store/media_store.h"
#include "store/stories_store.h"
#include "store/translations_store.h"
#include "store/word_timings_store.h"
#include "support/support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyBlock = 1024 * 1024;  // one piece of a media file

// What a story owns besides its record: its saved translations and its hosted copy.
void read_owned(Db& db, const std::string& id, BackupPlan& plan) {
  json translations = json::array();
  for (auto& t : story_translations(db, id))
    translations.push_back({{"lang", t.lang}, {"version", t.version}, {"doc", std::move(t.doc)}});
  if (!translations.empty()) plan.translations[id] = std::move(translations);
  if (const auto copy = find_hosted_copy(db, id))
    plan.hosted[id] = {{"hostedBase", copy->hosted_base}, {"remoteId", copy->remote_id},
                       {"remoteUrl", copy->remote_url}};
}

// Empties what read_library fills.
void forget_library(BackupPlan& plan) {
  plan.stories.clear();
  plan.translations.clear();
  plan.hosted.clear();
  plan.users.clear();
  plan.words.clear();
  plan.questions = json::array();
  plan.settings = nullptr;
  plan.lang = "pt";
}

// The records and the names of the media they use, read in one transaction.
std::set<std::string> read_library(App& app, const LibraryScope& scope, BackupPlan& plan) {
  Db& db = app.store.db();
  return in_transaction(db, [&] {
    forget_library(plan);  // from scratch on every run
    std::set<std::string> media;
    for (const auto& id : library_story_ids(db, scope.owner, scope.all_stories)) {
      auto record = find_story(app, id);
      if (!record) continue;
      plan.stories.push_back(std::move(*record));
      read_owned(db, id, plan);
      const std::string title = plan.stories.back().value("storyName", "");
      for (auto& name : story_media(db, id)) {
        if (!title.empty()) plan.users[name].push_back(title);
        media.insert(std::move(name));
      }
    }
    plan.questions = questions_of(app, scope.owner)["questions"];
    const json settings = settings_without_secrets(app);
    plan.lang = settings.value("defaultLanguage", "");
    if (plan.lang.empty()) plan.lang = "pt";
    if (scope.settings) {
      plan.settings = settings;
      if (auto logo = upload_name_from_url(settings.value("appLogoUrl", ""))) media.insert(*logo);
    }
    for (const auto& name : media)
      if (auto words = word_timings(db, name)) plan.words[name] = std::move(*words);
    return media;
  });
}

// Copies the media of a backup from the object store into a scratch folder that the plan keeps
// (removed with it); a missing object is left out, and found missing by check_media.
void copy_media_objects(App& app, const std::set<std::string>& names, BackupPlan& plan) {
  auto folder = std::make_shared<ScratchFolder>(app.config.data_dir);
  plan.media_dir = folder->path();
  plan.media_copies = folder;
  for (const auto& name : names) {
    try {
      copy_object_to_file(*app.media, name, plan.media_dir / name);
    } catch (const ObjectNotFound&) {
      std::error_code ec;
      fs::remove(plan.media_dir / name, ec);
    } catch (const ObjectError& e) {
      throw store_unavailable(e);
    }
  }
}

// Checks one media file against its kept checksum (see plan_backup).
void check_media(App& app, const std::string& name, BackupPlan& plan) {
  Db& db = app.store.db();
  const fs::path file = plan.media_dir / name;
  const auto kept = media_checksum(db, name);
  const std::string stamp = file_stamp(file);
  if (stamp.empty()) return plan.missing.push_back(name);
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  if (kept && !kept->sha256.empty() && kept->stamp == stamp)
    return plan.media.push_back({name, kept->sha256, stamp, size});
  const auto sha = file_sha256(file);
  if (!sha) return plan.missing.push_back(name);
  if (kept && !kept->sha256.empty() && kept->sha256 != *sha) {
    std::cerr << "backup: " << name << " was changed on disk since it was stored" << std::endl;
    plan.changed.push_back(name);
  } else if (kept) {
    set_media_checksum(db, name, *sha, stamp);
  }
  plan.media.push_back({name, *sha, stamp, size});
}

// Adds files to the archive and remembers each one's size and digest for the manifest.
class BackupWriter {
 public:
  explicit BackupWriter(const TarOutput& out) : tar_(out) {}

  void add(const std::string& path, std::string_view data) {
    tar_.add_file(kBackupRoot + path, data);
    Sha256 sha;
    sha.update(data);
    list(path, data.size(), sha.hex());
  }

  // Starts a media entry: its header now, its data with media_piece(). When `unread`, the file is
  // not opened (for measuring the archive: its data goes to the file output as a length).
  void begin_media(const fs::path& dir, const BackupMedia& media, bool unread) {
    const std::string path = "media/" + media.name;
    media_ = &media;
    left_ = media.size;
    unread_ = unread;
    if (!unread) {
      fd_ = ::open((dir / media.name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
      trusted_ = file_stamp(fd_) == media.stamp;
      if (!trusted_) std::cerr << "backup: " << media.name << " changed while the backup was made" << std::endl;
      ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    tar_.write_raw(TarWriter::entry_header(kBackupRoot + path, media.size));
  }

  // Writes the next piece of the current media entry; answers whether the entry is whole. An
  // unchanged file goes whole to `file_out` when there is one (the kernel sends it; the file
  // stays open until the next call), a changed one is read and hashed on the way, so the
  // manifest lists the bytes sent.
  bool media_piece(const TarFileOutput* file_out) {
    if (left_ > 0 && file_out && (unread_ || trusted_)) {
      if (!(*file_out)(fd_, media_->size - left_, left_))
        throw ArchiveError("cannot write the archive: the archive's reader is gone");
      left_ = 0;
      return false;
    }
    if (left_ > 0) {
      if (unread_) throw ArchiveError("cannot measure the archive without a file output");
      const ssize_t n = ::read(fd_, buf_.data(), std::min<std::uint64_t>(buf_.size(), left_));
      if (n <= 0) {
        const int error = n < 0 ? errno : EIO;
        close_media();
        throw std::system_error(error, std::generic_category(), "cannot read media/" + media_->name);
      }
      const std::string_view chunk(buf_.data(), static_cast<size_t>(n));
      tar_.write_raw(chunk);
      if (!trusted_) sha_.update(chunk);
      left_ -= static_cast<std::uint64_t>(n);
      if (left_ > 0) return false;
    }
    tar_.write_raw(TarWriter::entry_padding(media_->size));
    list("media/" + media_->name, media_->size, trusted_ ? media_->sha256 : sha_.hex());
    close_media();
    return true;
  }

  ~BackupWriter() { close_media(); }

  void finish(const BackupPlan& plan) {
    const json manifest = {{"format", kBackupFormat}, {"version", kBackupVersion},
                           {"createdAt", now_iso()},  {"stories", plan.stories.size()},
                           {"changedOnDisk", plan.changed}, {"missing", plan.missing},
                           {"files", files_}};
    tar_.add_file(std::string(kBackupRoot) + "manifest.json", manifest.dump(1));
    tar_.close();
  }

 private:
  void list(const std::string& path, std::uint64_t size, const std::string& sha) {
    files_.push_back({{"path", path}, {"size", size}, {"sha256", sha}});
  }

  void close_media() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    trusted_ = true;
  }

  TarWriter tar_;
  json files_ = json::array();
  std::string buf_ = std::string(kCopyBlock, '\0');
  const BackupMedia* media_ = nullptr;  // the media entry being written
  int fd_ = -1;
  std::uint64_t left_ = 0;
  bool unread_ = false;
  bool trusted_ = true;
  Sha256 sha_;
};

struct IndexLabels {
  const char* lang;
  const char* heading;
  const char* draft;
  const char* published;
};

constexpr std::array<IndexLabels, 3> kIndexLabels = {{
    {"pt", "Histórias", "rascunho", "publicada"},
    {"en", "Stories", "draft", "published"},
    {"it", "Storie", "bozza", "pubblicata"},
}};

std::string index_page(const BackupPlan& lib) {
  const IndexLabels* l = &kIndexLabels[0];
  for (const auto& c : kIndexLabels)
    if (lib.lang == c.lang) l = &c;
  std::string out = "<!DOCTYPE html>\n<html lang=\"" + std::string(l->lang) +
                    "\">\n<head>\n<meta charset=\"utf-8\">\n<title>Quillet — " + l->heading +
                    "</title>\n<style>body{font-family:Georgia,serif;max-width:46rem;margin:2rem "
                    "auto;padding:0 1.25rem;line-height:1.5}li{margin:.4rem 0}</style>\n</head>\n"
                    "<body>\n<h1>" + l->heading + "</h1>\n<ul>\n";
  for (const auto& s : lib.stories) {
    const std::string id = s.value("id", "");
    const std::string title = s.value("storyName", "");
    const std::string status = s.value("status", "") == "published" ? l->published : l->draft;
    out += "<li><a href=\"html/" + escape_html(id) + ".html\">" +
           escape_html(title.empty() ? id : title) + "</a> — " +
           escape_html(s.value("userName", "")) + " · " + status + " · " +
           escape_html(s.value("updatedAt", "").substr(0, 10)) + "</li>\n";
  }
  return out + "</ul>\n</body>\n</html>\n";
}

std::string story_page(const json& record, const BackupPlan& plan, const std::set<std::string>& present) {
  const MediaLoader link = [&present](const std::string& url) -> std::optional<LoadedMedia> {
    const auto name = upload_name_from_url(url);
    if (!name || !present.count(*name)) return std::nullopt;
    const auto format = stored_name_format(*name);
    return LoadedMedia{.mime = format->mime, .href = "../media/" + *name};
  };
  return render_linked_story_html(export_view(record, plan.lang), link);
}

}  // namespace

void copy_planned_media(App& app, BackupPlan& plan) {
  std::set<std::string> names;
  for (const auto& m : plan.media) names.insert(m.name);
  copy_media_objects(app, names, plan);
}

BackupPlan plan_backup(App& app, const LibraryScope& scope) {
  BackupPlan plan;
  plan.media_dir = app.store.uploads_dir();
  const auto names = read_library(app, scope, plan);
  if (!app.media->keeps_local_files()) copy_media_objects(app, names, plan);
  for (const auto& name : names) check_media(app, name, plan);
  return plan;
}

// The archive as a list of steps: a small file whole, or the next piece of a media file (its step
// repeats until the file is whole).
struct BackupStream::State {
  State(App& app, std::shared_ptr<const BackupPlan> p, bool unread)
      : plan(std::move(p)), writer([this](std::string_view bytes) {
          emitted += bytes.size();
          return out(bytes);
        }) {
    for (const auto& media : plan->media) present.insert(media.name);
    add_steps(plan->media_dir, unread);
  }

  void add(std::string path, std::function<std::string()> bytes) {
    steps.push_back([this, path = std::move(path), bytes = std::move(bytes)] {
      writer.add(path, bytes());
      return true;
    });
  }

  void add_steps(const fs::path& dir, bool unread) {
    const BackupPlan& p = *plan;
    for (const auto& record : p.stories)
      add("stories/" + record.value("id", "") + ".json", [&record] { return record.dump(1); });
    for (const auto& [id, translations] : p.translations)
      add("translations/" + id + ".json", [&t = translations] { return t.dump(1); });
    for (const auto& [id, copy] : p.hosted) add("hosted/" + id + ".json", [&c = copy] { return c.dump(1); });
    for (const auto& media : p.media) {
      steps.push_back([this, dir, unread, &media] {
        if (!in_media) writer.begin_media(dir, media, unread);
        in_media = !writer.media_piece(file_out ? &counted_file : nullptr);
        return !in_media;
      });
    }
    for (const auto& [name, words] : p.words)
      if (present.count(name)) add("words/" + name + ".json", [&w = words] { return w; });
    for (const auto& record : p.stories)
      add("html/" + record.value("id", "") + ".html", [this, &record] { return story_page(record, *plan, present); });
    add("index.html", [this] { return index_page(*plan); });
    if (!p.settings.is_null()) add("settings.json", [this] { return plan->settings.dump(1); });
    if (!p.questions.empty())
      add("questions.json", [this] { return json{{"questions", plan->questions}}.dump(1); });
    steps.push_back([this] {
      writer.finish(*plan);
      return true;
    });
  }

  std::shared_ptr<const BackupPlan> plan;
  TarOutput out;                             // where the current piece goes
  const TarFileOutput* file_out = nullptr;  // and the current piece of a file, when it may
  BackupWriter writer;
  std::set<std::string> present;
  std::vector<std::function<bool()>> steps;
  size_t step = 0;
  bool in_media = false;
  std::uint64_t emitted = 0;  // bytes handed on so far
  const TarFileOutput counted_file = [this](int fd, std::uint64_t at, std::uint64_t length) {
    emitted += length;
    return (*file_out)(fd, at, length);
  };
};

BackupStream::BackupStream(App& app, std::shared_ptr<const BackupPlan> plan, bool unread)
    : state_(std::make_unique<State>(app, std::move(plan), unread)) {}

BackupStream::~BackupStream() = default;

// Runs steps until one hands on a byte: the end of a media entry whose size fills its last
// block writes nothing.
bool BackupStream::next(const TarOutput& out, const TarFileOutput* file_out) {
  State& s = *state_;
  s.out = out;
  s.file_out = file_out;
  const std::uint64_t before = s.emitted;
  while (s.step < s.steps.size() && s.emitted == before)
    if (s.steps[s.step]()) ++s.step;
  return s.emitted != before;
}

namespace {

// A plan the caller keeps alive, in the shared form a stream takes.
std::shared_ptr<const BackupPlan> borrowed(const BackupPlan& plan) {
  return std::shared_ptr<const BackupPlan>(std::shared_ptr<void>(), &plan);
}

}  // namespace

json backup_findings(const BackupPlan& plan) {
  auto list = [&plan](const std::vector<std::string>& names) {
    json out = json::array();
    for (const auto& name : names) {
      const auto users = plan.users.find(name);
      out.push_back({{"file", name}, {"stories", users == plan.users.end() ? json::array() : json(users->second)}});
    }
    return out;
  };
  return {{"changed", list(plan.changed)}, {"missing", list(plan.missing)}};
}

std::uint64_t backup_size(App& app, const BackupPlan& plan) {
  std::uint64_t size = 0;
  BackupStream stream(app, borrowed(plan), true);
  const TarOutput count = [&size](std::string_view bytes) {
    size += bytes.size();
    return true;
  };
  const TarFileOutput count_file = [&size](int, std::uint64_t, std::uint64_t length) {
    size += length;
    return true;
  };
  while (stream.next(count, &count_file)) {
  }
  return size;
}

}  // namespace quillet
