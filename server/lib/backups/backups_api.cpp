#include "backups/backups_api.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "backups/backup.h"
#include "backups/restore.h"
#include "support/support.h"
#include "takes/take_file.h"
#include "takes/takes.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// A restore being uploaded: one per account at a time.
struct RestoreUpload {
  std::string id;
  std::string owner;
  fs::path file;
  std::uint64_t size = 0;
  std::int64_t next = 0;
};

std::mutex restores_lock;
std::map<std::string, RestoreUpload> restores;  // by lower-case owner

fs::path restores_dir(const App& app) { return app.store.data_dir() / "restores"; }

// The caller's upload named `id`; throws NotFound when it is not theirs or is over.
RestoreUpload& owned_restore(const std::string& owner, const std::string& id) {
  auto it = restores.find(ascii_lower(owner));
  if (it == restores.end() || it->second.id != id)
    throw NotFound("This restore is over or was never started. Choose the backup again.");
  return it->second;
}

void forget_restore(const std::string& owner) {
  auto it = restores.find(ascii_lower(owner));
  if (it == restores.end()) return;
  std::error_code ec;
  fs::remove(it->second.file, ec);
  restores.erase(it);
}

// Backups planned ahead of their download: one per account, kept until fetched or replaced.
struct PreparedBackup {
  std::string id;
  std::shared_ptr<const BackupPlan> plan;
  std::uint64_t size = 0;
};
std::mutex prepared_lock;
std::map<std::string, PreparedBackup> prepared;  // by lower-case owner

// Reads and checks the scope's library and measures its archive.
PreparedBackup make_backup(App& app, const LibraryScope& scope) {
  auto plan = std::make_shared<BackupPlan>(plan_backup(app, scope));
  const std::uint64_t size = backup_size(app, *plan);
  return PreparedBackup{random_id(), std::move(plan), size};
}

std::string backup_file_name() { return "quillet-backup-" + now_iso().substr(0, 10) + ".tar"; }

// Streams the archive as it is made; a failure on the way ends the answer short, so the client
// never takes a cut archive for a whole one.
void send_backup(App& app, Response& res, const PreparedBackup& backup) {
  res.set_header("Content-Disposition", "attachment; filename=\"" + backup_file_name() + "\"");
  res.set_header("Cache-Control", "no-store");
  auto plan = backup.plan;
  res.set_content_writer("application/x-tar", [&app, plan](DataSink& sink) {
    try {
      write_backup(app, *plan, [&sink](std::string_view bytes) { return sink.write(bytes.data(), bytes.size()); });
    } catch (const std::exception& e) {
      std::cerr << "backup: not sent whole: " << e.what() << std::endl;
    }
  }, static_cast<size_t>(backup.size));
}

}  // namespace

void get_backup(App& app, const Request& req, Response& res) {
  send_backup(app, res, make_backup(app, library_scope(app, req)));
}

void post_backup_prepare(App& app, const Request& req, Response& res) {
  const LibraryScope scope = library_scope(app, req);
  PreparedBackup made = make_backup(app, scope);
  json answer = backup_findings(*made.plan);
  answer["id"] = made.id;
  answer["bytes"] = made.size;
  std::lock_guard<std::mutex> guard(prepared_lock);
  prepared[ascii_lower(scope.owner)] = std::move(made);
  send_json(res, answer, 201);
}

void get_prepared_backup(App& app, const Request& req, Response& res) {
  const LibraryScope scope = library_scope(app, req);
  std::lock_guard<std::mutex> guard(prepared_lock);
  const auto it = prepared.find(ascii_lower(scope.owner));
  if (it == prepared.end() || it->second.id != req.matches[1].str())
    throw NotFound("This backup was already downloaded or replaced. Make a new one.");
  send_backup(app, res, it->second);
  prepared.erase(it);
}

void post_restore_start(App& app, const Request& req, Response& res) {
  const LibraryScope scope = library_scope(app, req);
  std::lock_guard<std::mutex> guard(restores_lock);
  forget_restore(scope.owner);
  fs::create_directories(restores_dir(app));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(restores_dir(app), ec)) {  // a killed server's
    bool live = false;
    for (const auto& [owner, r] : restores) live = live || r.file == entry.path();
    if (!live) fs::remove(entry.path(), ec);
  }
  RestoreUpload upload{random_id(), scope.owner, {}, 0, 0};
  upload.file = restores_dir(app) / (upload.id + ".tar");
  try {
    create_take_file(upload.file, 0);
  } catch (const std::system_error& e) {
    throw HttpError(507, "The server could not store the backup (" + e.code().message() + ").");
  }
  restores[ascii_lower(scope.owner)] = upload;
  send_json(res, {{"id", upload.id}, {"next", 0}}, 201);
}

void post_restore_part(App& app, const Request& req, Response& res, const ContentReader& body) {
  const LibraryScope scope = library_scope(app, req);
  const std::string data = read_part_body(req, body);
  const std::string index = req.matches[2];
  std::lock_guard<std::mutex> guard(restores_lock);
  RestoreUpload& upload = owned_restore(scope.owner, req.matches[1]);
  if (index != std::to_string(upload.next))
    return send_json(res, {{"error", "This part is out of order: the restore expects part " +
                                         std::to_string(upload.next) + "."},
                           {"next", upload.next}},
                     409);
  if (upload.size + data.size() > app.config.max_restore_bytes)
    throw PayloadTooLarge("The backup is larger than this server accepts (" +
                          std::to_string(app.config.max_restore_bytes / (1024 * 1024)) + " MB).");
  try {
    // Unsynced: an upload in progress does not outlive the server (it starts again from its file).
    write_take_bytes(upload.file, upload.size, data, false);
  } catch (const std::system_error& e) {
    throw HttpError(507, "The server could not store the backup (" + e.code().message() + ").");
  }
  upload.size += data.size();
  send_json(res, {{"next", ++upload.next}, {"bytes", upload.size}});
}

void post_restore_finish(App& app, const Request& req, Response& res) {
  const LibraryScope scope = library_scope(app, req);
  fs::path file;
  {
    std::lock_guard<std::mutex> guard(restores_lock);
    file = owned_restore(scope.owner, req.matches[1]).file;
    restores.erase(ascii_lower(scope.owner));
  }
  struct Remove {
    fs::path f;
    ~Remove() {
      std::error_code ec;
      fs::remove(f, ec);
    }
  } remove_after{file};
  send_json(res, restore_backup(app, scope, file).to_json());
}

}  // namespace quillet
