#include "backups/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include "backups/archive.h"
#include "backups/backup_store.h"
#include "exports/export_html.h"
#include "exports/exports.h"
#include "media/media_format.h"
#include "stories/sanitizer.h"
#include "settings/settings.h"
#include "stories/stories.h"
#include "store/stories_store.h"
#include "support/support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyBlock = 256 * 1024;

// What goes in: the story records and the media they use, read in one transaction.
struct Library {
  std::vector<json> stories;
  std::set<std::string> media;
  json settings;  // null when out of scope
  std::string lang = "pt";
};

Library read_library(App& app, const LibraryScope& scope) {
  Library lib;
  Db& db = app.store.db();
  Tx tx(db);
  for (const auto& id : library_story_ids(db, scope.owner, scope.all_stories)) {
    auto record = find_story(app, id);
    if (!record) continue;
    lib.stories.push_back(std::move(*record));
    for (auto& name : story_media(db, id)) lib.media.insert(std::move(name));
  }
  const json settings = settings_without_secrets(app);
  lib.lang = settings.value("defaultLanguage", "");
  if (lib.lang.empty()) lib.lang = "pt";
  if (scope.settings) {
    lib.settings = settings;
    if (auto logo = upload_name_from_url(settings.value("appLogoUrl", ""))) lib.media.insert(*logo);
  }
  tx.commit();
  return lib;
}

// Adds files to the archive and remembers each one's size and digest for the manifest.
class BackupWriter {
 public:
  explicit BackupWriter(int fd) : tar_(fd) {}

  void add(const std::string& path, std::string_view data) {
    tar_.add_file(kBackupRoot + path, data);
    Sha256 sha;
    sha.update(data);
    list(path, data.size(), sha.hex());
  }

  // Streams a stored file; answers false when it is gone (it is then left out).
  bool add_file(const std::string& path, const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    ::fstat(fd, &st);
    tar_.begin_file(kBackupRoot + path, static_cast<std::uint64_t>(st.st_size));
    Sha256 sha;
    std::string buf(kCopyBlock, '\0');
    std::uint64_t left = static_cast<std::uint64_t>(st.st_size);
    while (left > 0) {
      const ssize_t n = ::read(fd, buf.data(), std::min<std::uint64_t>(buf.size(), left));
      if (n <= 0) {
        ::close(fd);
        throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "cannot read " + path);
      }
      const std::string_view chunk(buf.data(), static_cast<size_t>(n));
      tar_.write(chunk);
      sha.update(chunk);
      left -= static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    list(path, static_cast<std::uint64_t>(st.st_size), sha.hex());
    return true;
  }

  void finish(size_t story_count) {
    const json manifest = {{"format", kBackupFormat}, {"version", kBackupVersion},
                           {"createdAt", now_iso()},  {"stories", story_count},
                           {"files", files_}};
    tar_.add_file(std::string(kBackupRoot) + "manifest.json", manifest.dump(1));
    tar_.close();
  }

 private:
  void list(const std::string& path, std::uint64_t size, const std::string& sha) {
    files_.push_back({{"path", path}, {"size", size}, {"sha256", sha}});
  }

  TarWriter tar_;
  json files_ = json::array();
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

std::string index_page(const Library& lib) {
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

std::string story_page(const json& record, const Library& lib) {
  const MediaLoader link = [&lib](const std::string& url) -> std::optional<LoadedMedia> {
    const auto name = upload_name_from_url(url);
    if (!name || !lib.media.count(*name)) return std::nullopt;
    const auto format = stored_name_format(*name);
    return LoadedMedia{.mime = format->mime, .href = "../media/" + *name};
  };
  return render_linked_story_html(export_view(record, lib.lang), link);
}

}  // namespace

void write_backup(App& app, const LibraryScope& scope, int fd) {
  const Library lib = read_library(app, scope);
  BackupWriter out(fd);
  for (const auto& record : lib.stories)
    out.add("stories/" + record.value("id", "") + ".json", record.dump(1));
  for (const auto& name : lib.media) out.add_file("media/" + name, app.store.uploads_dir() / name);
  for (const auto& record : lib.stories)
    out.add("html/" + record.value("id", "") + ".html", story_page(record, lib));
  out.add("index.html", index_page(lib));
  if (!lib.settings.is_null()) out.add("settings.json", lib.settings.dump(1));
  out.finish(lib.stories.size());
}

}  // namespace quillet
