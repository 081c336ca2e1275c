#include "media/media.h"

#include "http/file_cache.h"
#include "transport/router.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <system_error>

#include "accounts/auth.h"
#include "media/image_header.h"
#include "media/media_format.h"
#include "store/media_store.h"
#include "media/upload_file.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Leading bytes of a photo kept to read its pixel size (a JPEG's may follow long metadata).
constexpr size_t kPhotoHeadBytes = 1024 * 1024;

std::string limit_message(const App& app) {
  const auto mb = app.config.max_upload_bytes / (1024 * 1024);
  return "The file is larger than the upload limit of " + std::to_string(mb) + " MB.";
}

std::string unsupported_message(MediaKind kind) {
  return kind == MediaKind::kRecording
             ? "This file is not a supported recording: send WebM, MP4, Ogg or WAV audio."
             : "This file is not a supported image: send a JPEG, PNG, GIF or WebP picture.";
}

// Receives the part "file" of a multipart body: keeps its first bytes until the format is known,
// then streams it into an UploadFile. Everything else in the body is read and dropped.
class PartReceiver {
 public:
  PartReceiver(const App& app, MediaKind kind) : app_(app), kind_(kind) {}

  bool on_part(const MultipartFormData& part) {
    in_file_ = part.name == "file" && !seen_file_;
    if (in_file_) seen_file_ = true;
    return true;
  }

  bool on_data(const char* data, size_t len) {
    if (!in_file_ || refused_) return true;
    received_ += len;
    if (received_ > app_.config.max_upload_bytes) return refuse(true);
    if (kind_ == MediaKind::kPhoto && photo_head_.size() < kPhotoHeadBytes)
      photo_head_.append(data, std::min(len, kPhotoHeadBytes - photo_head_.size()));
    if (!file_) {
      head_.append(data, len);
      if (head_.size() >= kSniffBytes) start_file();
      return true;
    }
    return write(std::string_view(data, len));
  }

  // The stored file's format once the whole body has been read; throws the reason otherwise.
  MediaFormat finish() {
    if (!seen_file_) throw BadRequest("The upload has no part named \"file\".");
    if (too_large_) throw PayloadTooLarge(limit_message(app_));
    if (!store_error_.empty())
      throw HttpError(507, "The server could not store the file (" + store_error_ + ").");
    if (received_ == 0) throw BadRequest("The file is empty.");
    if (!file_ && !refused_) start_file();
    if (!format_) throw UnsupportedMedia(unsupported_message(kind_));
    if (const auto size = header_pixel_size(photo_head_); size && size->count() > kMaxPhotoPixelCount)
      throw BadRequest(too_many_pixels_message(*size));
    return *format_;
  }

  UploadFile& file() { return *file_; }

 private:
  // Appends to the file; a failing disk ends the upload (the rest of the body is still read).
  bool write(std::string_view data) {
    try {
      file_->write(data);
    } catch (const std::system_error& e) {
      store_error_ = e.code().message();
      refuse(false);
    }
    return true;
  }

  bool refuse(bool too_large) {
    refused_ = true;
    too_large_ = too_large;
    file_.reset();
    head_.clear();
    return true;  // keep reading so the answer reaches the client
  }

  void start_file() {
    format_ = sniff_format(kind_, head_);
    if (!format_) {
      refuse(false);
      return;
    }
    try {
      file_ = std::make_unique<UploadFile>(app_.store.uploads_dir());
    } catch (const std::system_error& e) {
      store_error_ = e.code().message();
      refuse(false);
      return;
    }
    write(head_);
    head_.clear();
  }

  const App& app_;
  MediaKind kind_;
  bool in_file_ = false;
  bool seen_file_ = false;
  bool refused_ = false;
  bool too_large_ = false;
  std::string store_error_;
  std::uint64_t received_ = 0;
  std::string head_;
  std::string photo_head_;
  std::optional<MediaFormat> format_;
  std::unique_ptr<UploadFile> file_;
};

// Streams the part "file" to disk, checks its kind by content and answers its URL.
void receive_upload(App& app, const Request& req, Response& res, const ContentReader& reader,
                    MediaKind kind) {
  require_user(app, req);  // refused before any of the body is read; the connection closes
  if (!req.is_multipart_form_data())
    throw UnsupportedMedia("Send the file as multipart form data in a part named \"file\".");

  PartReceiver receiver(app, kind);
  const bool complete =
      reader([&](const MultipartFormData& part) { return receiver.on_part(part); },
             [&](const char* data, size_t len) { return receiver.on_data(data, len); });
  if (!complete) throw BadRequest("The upload could not be read completely. Please try again.");
  const MediaFormat format = receiver.finish();
  const std::string name = new_upload_name(format);
  UploadFile& file = receiver.file();
  StoredFile stored;
  try {
    stored = file.commit(name);
  } catch (const std::system_error& e) {
    throw HttpError(507, "The server could not store the file (" + e.code().message() + ").");
  }
  try {
    insert_media(app.store.db(), name, kind_name(kind), format.mime, stored);
  } catch (...) {
    std::error_code ec;
    fs::remove(app.store.uploads_dir() / name, ec);
    throw;
  }
  send_json(res, json{{"url", upload_url(name)}}, 201);
}

}  // namespace

fs::path upload_path(App& app, std::string_view url) {
  const auto name = upload_name_from_url(url);
  if (!name) throw BadRequest("This is not the address of a file uploaded to this server.");
  fs::path file = app.store.uploads_dir() / *name;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw NotFound("The uploaded file no longer exists.");
  return file;
}

std::string upload_media_type(const fs::path& file) {
  const auto format = stored_name_format(file.filename().string());
  return format ? format->mime : "application/octet-stream";
}

void post_upload_recording(App& app, const Request& req, Response& res, const ContentReader& body) {
  receive_upload(app, req, res, body, MediaKind::kRecording);
}

void post_upload_photo(App& app, const Request& req, Response& res, const ContentReader& body) {
  receive_upload(app, req, res, body, MediaKind::kPhoto);
}

void get_upload(App& app, const Request& req, Response& res) {
  const std::string name = req.matches[1];
  const auto format = stored_name_format(name);
  if (!format) throw NotFound("No such upload.");
  const std::string path = (app.store.uploads_dir() / name).string();
  // On a network thread only a kept file is answered; opening one waits on the disk.
  const auto file = on_network_thread() ? file_cache().kept(path) : file_cache().open(path);
  if (!file) {
    if (on_network_thread()) throw RunOnWorker{};
    throw NotFound("No such upload.");
  }
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Accept-Ranges", "bytes");
  send_open_file(res, file, format->mime);  // ranges are cut by the transport
}

}  // namespace quillet
