#include "media/media.h"

#include "http/file_cache.h"
#include "transport/router.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

#include "accounts/auth.h"
#include "media/image_header.h"
#include "media/media_format.h"
#include "store/media_store.h"
#include "media/upload_file.h"
#include "media/upload_target.h"
#include "objects/object_store.h"
#include "transport/ranges.h"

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
// then streams it into an UploadTarget under a new name. Everything else in the body is read and dropped.
class PartReceiver {
 public:
  PartReceiver(App& app, MediaKind kind) : app_(app), kind_(kind) {}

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
    if (store_error_) throw *store_error_;
    if (received_ == 0) throw BadRequest("The file is empty.");
    if (!file_ && !refused_) start_file();
    if (!format_) throw UnsupportedMedia(unsupported_message(kind_));
    if (const auto size = header_pixel_size(photo_head_); size && size->count() > kMaxPhotoPixelCount)
      throw BadRequest(too_many_pixels_message(*size));
    return *format_;
  }

  UploadTarget& file() { return *file_; }
  const std::string& name() const { return name_; }

 private:
  // Appends to the file; a failing disk ends the upload (the rest of the body is still read).
  bool write(std::string_view data) {
    try {
      file_->write(data);
    } catch (const std::exception& e) {
      keep_error(e);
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
    name_ = new_upload_name(*format_);
    try {
      file_ = UploadTarget::open(app_, name_);
    } catch (const std::exception& e) {
      keep_error(e);
      return;
    }
    write(head_);
    head_.clear();
  }

  void keep_error(const std::exception& e) {
    store_error_ = store_failure(e);
    refuse(false);
  }

  App& app_;
  MediaKind kind_;
  std::string name_;
  bool in_file_ = false;
  bool seen_file_ = false;
  bool refused_ = false;
  bool too_large_ = false;
  std::optional<HttpError> store_error_;
  std::uint64_t received_ = 0;
  std::string head_;
  std::string photo_head_;
  std::optional<MediaFormat> format_;
  std::unique_ptr<UploadTarget> file_;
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
  const std::string name = receiver.name();
  StoredFile stored;
  try {
    stored = receiver.file().commit();
  } catch (const std::exception& e) {
    throw store_failure(e);
  }
  // The row only once its bytes are stored: a row never names a missing object.
  try {
    insert_media(app.store.db(), name, kind_name(kind), format.mime, stored);
  } catch (...) {
    remove_upload(app, name);
    throw;
  }
  send_json(res, json{{"url", upload_url(name)}}, 201);
}

}  // namespace

std::string upload_media_type(const fs::path& file) {
  const auto format = stored_name_format(file.filename().string());
  return format ? format->mime : "application/octet-stream";
}

bool upload_exists(App& app, const std::string& name) {
  try {
    return app.media->exists(name);
  } catch (const ObjectError& e) {
    throw store_unavailable(e);
  } catch (const std::invalid_argument&) {
    return false;
  }
}

void remove_upload(App& app, const std::string& name) {
  try {
    const auto file = app.media->local_file(name);
    app.media->remove(name);
    if (file) file_cache().forget(file->string());
  } catch (const std::exception& e) {
    std::cerr << "media: cannot remove upload " << name << ": " << e.what() << std::endl;
  }
}

void post_upload_recording(App& app, const Request& req, Response& res, const ContentReader& body) {
  receive_upload(app, req, res, body, MediaKind::kRecording);
}

void post_upload_photo(App& app, const Request& req, Response& res, const ContentReader& body) {
  receive_upload(app, req, res, body, MediaKind::kPhoto);
}

namespace {

void send_upload_file(Response& res, const std::string& path, const MediaFormat& format) {
  // On a network thread only a kept file is answered; opening one waits on the disk.
  const auto file = on_network_thread() ? file_cache().kept(path) : file_cache().open(path);
  if (!file) {
    if (on_network_thread()) throw RunOnWorker{};
    throw NotFound("No such upload.");
  }
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Accept-Ranges", "bytes");
  send_open_file(res, file, format.mime);  // ranges are cut by the transport
}

// Streams an object of the media store, or the one range the request asks for.
void send_upload_object(App& app, const Request& req, Response& res, const std::string& name,
                        const MediaFormat& format) {
  if (on_network_thread()) throw RunOnWorker{};
  std::optional<std::uint64_t> size;
  try {
    size = app.media->size(name);
  } catch (const ObjectError& e) {
    throw store_unavailable(e);
  }
  if (!size) throw NotFound("No such upload.");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Accept-Ranges", "bytes");
  std::uint64_t first = 0, count = *size;
  if (req.has_header("Range") && !req.has_header("If-Range")) {
    const RangeDecision d = decide_range(req.get_header_value("Range"), *size);
    if (d.kind == RangeDecision::kUnsatisfiable) {
      send_error(res, 416, "The requested range lies outside the file.", req);
      res.set_header("Content-Range", "bytes */" + std::to_string(*size));
      return;
    }
    if (d.kind == RangeDecision::kPartial) {
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(d.first) + "-" +
                                          std::to_string(d.last) + "/" + std::to_string(*size));
      first = d.first;
      count = d.last - d.first + 1;
    }
  }
  ObjectStore* store = app.media.get();
  // A read that fails part-way stops short, and the transport then drops the connection: a
  // partial object is never passed off as whole.
  res.set_content_writer(format.mime, [store, name, first, count](DataSink& sink) {
    if (count == 0) return;
    try {
      store->read(name, first, count, [&](std::string_view piece) {
        return sink.write(piece.data(), piece.size());
      });
    } catch (const std::exception& e) {
      std::cerr << "media: reading " << name << " stopped: " << e.what() << std::endl;
    }
  }, static_cast<std::size_t>(count));
}

}  // namespace

void get_upload(App& app, const Request& req, Response& res) {
  const std::string name = req.matches[1];
  const auto format = stored_name_format(name);
  if (!format) throw NotFound("No such upload.");
  if (const auto file = app.media->local_file(name)) return send_upload_file(res, file->string(), *format);
  send_upload_object(app, req, res, name, *format);
}

}  // namespace quillet
