/*
 * Answers the HTTP requests that download a library backup and upload a restore. A backup is
 * planned and measured, then streamed at once or kept under an id for one later download, in this
 * process's map or, with several instances, in the database. A restore goes start, parts, finish:
 * start opens a file, parts are written into it at their own offsets while the follower works
 * behind them, and finish takes the upload out of the map and imports it. Each map has its own
 * mutex, which is not held while a part's body is received or an archive imported.
 */
#include "backups/backups_api.h"

#include "objects/object_store.h"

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
#include "backups/restore_follower.h"
#include "backups/prepared_rows.h"
#include "backups/restore_parts.h"
#include "support/support.h"
#include "takes/takes.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// A restore being uploaded: one per account at a time. Its parts are written straight into its
// file (unsynced: an upload in progress does not outlive the server), which its follower checks
// and takes apart as far as the parts are contiguous.
struct RestoreUpload {
  std::string id;
  fs::path file;
  // Shared with the follower and with each part being written, so that erasing this entry does not
  // close the descriptor under a running write.
  std::shared_ptr<int> fd;
  RestoreParts parts{0};
  std::shared_ptr<RestoreFollower> follower;
};

std::mutex restores_lock;
std::map<std::string, RestoreUpload> restores;  // by lower-case owner

// An open descriptor shared by the parts being written; closed with the last holder.
std::shared_ptr<int> shared_fd(int fd) {
  return std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
}

[[noreturn]] void storage_failed(const std::system_error& e) {
  throw HttpError(507, "The server could not store the backup (" + e.code().message() + ").");
}

// The part size a restore starts with: none (parts one after another) or {"partBytes": N}.
std::uint64_t requested_part_bytes(const Request& req) {
  if (req.body.empty()) return 0;
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) throw BadRequest("Send the restore's start as a JSON object.");
  const json bytes = body.value("partBytes", json());
  if (bytes.is_null()) return 0;
  // The type is tested first, so that a negative, fractional or text value is refused before it is
  // read as a number.
  if (!bytes.is_number_unsigned() || bytes.get<std::uint64_t>() < 64 * 1024 ||
      bytes.get<std::uint64_t>() > kMaxTakeChunkBytes)
    throw BadRequest("\"partBytes\" must be a whole number from 65536 to " +
                     std::to_string(kMaxTakeChunkBytes) + ".");
  return bytes.get<std::uint64_t>();
}

// Writes the body of part `index` at `at`, as it arrives; answers its size. Throws
// PayloadTooLarge past `limit`, BadRequest when the body could not be read whole.
std::uint64_t receive_part(const Request& req, const ContentReader& body, int fd, std::uint64_t at,
                           std::uint64_t limit, const std::string& too_large_message) {
  if (req.is_multipart_form_data()) throw UnsupportedMedia("Send the part as the raw request body.");
  std::uint64_t got = 0;
  bool too_large = false;
  int error = 0;
  const bool complete = body([&](const char* p, size_t n) {
    // Once a piece would pass the limit, it and the rest of the body are read but not written:
    // with a limit of 10 bytes and 8 received, a piece of 4 is dropped whole and `got` stays 8.
    if (got + n > limit) too_large = true;
    for (size_t done = 0; !too_large && !error && done < n;) {
      // pwrite takes its own offset, so parts arriving together can share one descriptor. A short
      // write goes on from `done`, and one interrupted by a signal is tried again.
      const ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(at + got + done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += static_cast<size_t>(w);
    }
    if (!too_large) got += n;
    return !error;
  });
  if (error) storage_failed(std::system_error(error, std::generic_category()));
  // A body that broke off but had announced more than the limit is answered as too large, since
  // sending it again would not help.
  if (too_large || (!complete && req.get_header_value<std::uint64_t>("Content-Length") > limit))
    throw PayloadTooLarge(too_large_message);
  if (!complete) throw BadRequest("The part could not be read completely. Please send it again.");
  return got;
}

fs::path restores_dir(const App& app) { return app.store.data_dir() / "restores"; }

// The caller's upload named `id`; throws NotFound when it is not theirs or is over.
RestoreUpload& owned_restore(const std::string& owner, const std::string& id) {
  auto it = restores.find(ascii_lower(owner));
  if (it == restores.end() || it->second.id != id)
    throw NotFound("This restore is over or was never started. Choose the backup again.");
  return it->second;
}

// Call with `restores_lock` held. A part still being written keeps the open descriptor, and ends
// in NotFound when it looks its restore up again.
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
  // The size is announced to the client before the archive exists, so it is measured from the same
  // plan that is streamed later.
  const std::uint64_t size = backup_size(app, *plan);
  return PreparedBackup{random_id(), std::move(plan), size};
}

std::string backup_file_name() { return "quillet-backup-" + now_iso().substr(0, 10) + ".tar"; }

// Streams the archive as it is made, piece by piece as the client takes it; a failure on the way
// ends the answer short, so the client never takes a cut archive for a whole one.
void send_backup(App& app, Response& res, const PreparedBackup& backup) {
  res.set_header("Content-Disposition", "attachment; filename=\"" + backup_file_name() + "\"");
  res.set_header("Cache-Control", "no-store");
  // The handler returns before the archive is made; the provider holds the stream, which keeps its
  // place between calls.
  auto stream = std::make_shared<BackupStream>(app, backup.plan);
  res.set_content_provider(static_cast<size_t>(backup.size), "application/x-tar",
                           [stream](size_t, size_t, DataSink& sink) {
                             const TarOutput out = [&sink](std::string_view bytes) {
                               return sink.write(bytes.data(), bytes.size());
                             };
                             const TarFileOutput file = [&sink](int fd, std::uint64_t at, std::uint64_t n) {
                               return sink.send_file(fd, at, n);
                             };
                             try {
                               return stream->next(out, sink.send_file ? &file : nullptr);
                             } catch (const std::exception& e) {
                               std::cerr << "backup: not sent whole: " << e.what() << std::endl;
                               return false;
                             }
                           });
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
  if (app.config.shared()) {  // the download may come to another instance
    keep_prepared_backup(app, ascii_lower(scope.owner), {made.id, made.plan, made.size});
    return send_json(res, answer, 201);
  }
  // Locked only now, so that planning a large library does not hold up other accounts. An earlier
  // plan of the account is replaced, and its id is no longer found.
  std::lock_guard<std::mutex> guard(prepared_lock);
  prepared[ascii_lower(scope.owner)] = std::move(made);
  send_json(res, answer, 201);
}

void get_prepared_backup(App& app, const Request& req, Response& res) {
  const LibraryScope scope = library_scope(app, req);
  if (app.config.shared()) {
    const auto kept = take_prepared_backup(app, ascii_lower(scope.owner), req.matches[1].str());
    if (!kept)
      throw NotFound("This backup was already downloaded or replaced. Make a new one.");
    return send_backup(app, res, PreparedBackup{kept->id, kept->plan, kept->size});
  }
  std::lock_guard<std::mutex> guard(prepared_lock);
  const auto it = prepared.find(ascii_lower(scope.owner));
  if (it == prepared.end() || it->second.id != req.matches[1].str())
    throw NotFound("This backup was already downloaded or replaced. Make a new one.");
  send_backup(app, res, it->second);
  // Erased under the same lock as the lookup, so one id is served once; the stream was given its
  // own share of the plan.
  prepared.erase(it);
}

void post_restore_start(App& app, const Request& req, Response& res) {
  const LibraryScope scope = library_scope(app, req);
  const std::uint64_t part_bytes = requested_part_bytes(req);
  std::lock_guard<std::mutex> guard(restores_lock);
  forget_restore(scope.owner);
  fs::create_directories(restores_dir(app));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(restores_dir(app), ec)) {  // a killed server's
    bool live = false;
    for (const auto& [owner, r] : restores) live = live || r.file == entry.path();
    if (!live) fs::remove(entry.path(), ec);
  }
  RestoreUpload upload{random_id(), {}, nullptr, RestoreParts(part_bytes), nullptr};
  upload.file = restores_dir(app) / (upload.id + ".tar");
  const int fd = ::open(upload.file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) storage_failed(std::system_error(errno, std::generic_category()));
  upload.fd = shared_fd(fd);
  upload.follower = std::make_shared<RestoreFollower>(upload.fd, app.store.uploads_dir(), app.config.max_upload_bytes,
                                                      app.config.max_restore_bytes * 4);
  restores[ascii_lower(scope.owner)] = upload;
  send_json(res, {{"id", upload.id}, {"next", 0}, {"partsInFlight", part_bytes ? kRestorePartsInFlight : 1}}, 201);
}

void post_restore_part(App& app, const Request& req, Response& res, const ContentReader& body) {
  const LibraryScope scope = library_scope(app, req);
  const std::string id = req.matches[1];
  // Twelve digits always fit: the largest, 999999999999, is far below the 64-bit limit of about
  // 9.2 * 10^18, so a long run of digits in the address cannot make stoll overflow.
  const std::int64_t index = std::stoll(req.matches[2].str().substr(0, 12));
  std::shared_ptr<int> fd;
  std::uint64_t at = 0, limit = 0;
  {
    std::lock_guard<std::mutex> guard(restores_lock);
    RestoreUpload& upload = owned_restore(scope.owner, id);
    const auto where = upload.parts.begin(index);
    if (!where)
      return send_json(res, {{"error", error_text(req, "This part is out of order: the restore "
                                                        "expects part " +
                                                        std::to_string(upload.parts.next()) + ".")},
                             {"next", upload.parts.next()}},
                       409);
    fd = upload.fd;
    at = *where;
    limit = upload.parts.part_limit(kMaxTakeChunkBytes);
  }
  const std::uint64_t max = app.config.max_restore_bytes;
  // With a maximum of 100 MB, a part that starts at 96 MB and a part limit of 8 MB, `room` is 4 MB
  // and the message speaks of the whole backup. A start at or past the maximum gives 0, where the
  // unsigned subtraction would wrap round.
  const std::uint64_t room = at < max ? max - at : 0;
  const std::string message =
      room < limit ? "The backup is larger than this server accepts (" + std::to_string(max / (1024 * 1024)) + " MB)."
                   : "A part may hold at most " + std::to_string(limit / (1024 * 1024)) + " MB.";
  std::uint64_t got = 0;
  try {
    got = receive_part(req, body, *fd, at, std::min(limit, room), message);
  } catch (const HttpError&) {
    std::lock_guard<std::mutex> guard(restores_lock);
    // The part is given up so that it can be sent again, unless the account has started another
    // restore meanwhile, whose parts must not be touched.
    if (auto it = restores.find(ascii_lower(scope.owner)); it != restores.end() && it->second.id == id)
      it->second.parts.abandon(index);
    throw;
  }
  std::lock_guard<std::mutex> guard(restores_lock);
  // Looked up again, since the lock was free while the body was written and the restore may be
  // gone or replaced.
  RestoreUpload& upload = owned_restore(scope.owner, id);
  if (const auto why = upload.parts.end(index, got)) throw BadRequest(*why);
  upload.follower->grow(upload.parts.bytes());
  try {
    upload.follower->throw_if_refused();  // a foreign or damaged archive need not be sent whole
  } catch (const HttpError&) {
    // `upload` refers into the map and must not be used after this call.
    forget_restore(scope.owner);
    throw;
  }
  send_json(res, {{"next", upload.parts.next()}, {"bytes", upload.parts.bytes()}});
}

void post_restore_finish(App& app, const Request& req, Response& res) {
  const LibraryScope scope = library_scope(app, req);
  fs::path file;
  std::uint64_t bytes = 0;
  std::shared_ptr<RestoreFollower> follower;
  {
    std::lock_guard<std::mutex> guard(restores_lock);
    RestoreUpload& upload = owned_restore(scope.owner, req.matches[1]);
    // Missing parts leave the upload in place, so the client can send them and finish again.
    if (const auto why = upload.parts.unfinished())
      return send_json(res, {{"error", error_text(req, *why)}, {"next", upload.parts.next()}}, 409);
    // Cuts off what a failed attempt left behind: if the last part broke off after 5 MB and was
    // sent again with 3, the other 2 MB would still follow the archive.
    if (::ftruncate(*upload.fd, static_cast<off_t>(upload.parts.bytes())) != 0)
      storage_failed(std::system_error(errno, std::generic_category()));
    file = upload.file;
    bytes = upload.parts.bytes();
    follower = upload.follower;
    // Taking the entry out makes this request the only one to finish the upload; a second one gets
    // NotFound. What is needed later was copied above.
    restores.erase(ascii_lower(scope.owner));
  }
  // Removes the archive on success and on an exception alike, as no map entry is left through
  // which forget_restore could do it.
  struct Remove {
    fs::path f;
    ~Remove() {
      std::error_code ec;
      fs::remove(f, ec);
    }
  } remove_after{file};
  const CheckedBackup& backup = follower->finish(bytes);
  send_json(res, restore_backup(app, scope, file, backup, follower->media()).to_json());
}

}  // namespace quillet
