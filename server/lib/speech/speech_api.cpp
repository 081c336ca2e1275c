/*
 * Serves the administrator's speech routes: reporting the state, steering the background download,
 * and receiving a model file by upload. An upload arrives as pieces that are appended to one
 * partial file, each naming the offset it continues from; the finish call then checks the file's
 * head and hands it to install_user_model. upload_mu covers the partial file in both upload
 * handlers. Every handler checks for an administrator before it touches any state, and all but the
 * piece handler answer with the full speech state.
 */
#include "speech/speech_api.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "accounts/auth.h"
#include "speech/model_download.h"
#include "speech/model_list.h"
#include "speech/speech_model.h"

namespace quillet {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxPiece = 8u << 20;
constexpr std::uint64_t kMaxModel = 4ull << 30;
constexpr const char* kNotAModel =
    "This file is not a whisper.cpp speech model: choose a ggml model file such as ggml-base.bin.";

std::mutex upload_mu;  // one chosen file is received at a time

// Lies in the same folder as the installed model, so that finishing the upload is a plain rename.
fs::path upload_part(const App& app) { return user_model_dir(app.config) / "upload.part"; }

bool is_executable(const fs::path& p) {
  std::error_code ec;
  // The regular-file test matters because a directory can pass X_OK as well.
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

json download_json(const DownloadStatus& d, const Request& req) {
  // Whole percent, rounded down: 50 of 142 bytes gives 5000 / 142 = 35. An unknown total (0) gives
  // 0 instead of dividing by zero, and more bytes than expected still show 100.
  const int percent =
      d.total ? static_cast<int>(std::min<std::uint64_t>(100, d.received * 100 / d.total)) : 0;
  json out = {{"model", d.model},       {"state", d.state},     {"received", d.received},
              {"total", d.total},       {"percent", percent}};
  if (!d.error.empty()) out["error"] = error_text(req, d.error);
  return out;
}

json speech_state(App& app, const Request& req) {
  const auto model = find_speech_model(app.config);
  json models = json::array();
  for (const auto& m : offered_models(app.config)) {
    models.push_back({{"name", m.name}, {"disk", m.disk}, {"default", m.name == "base"}});
  }
  return {{"programFound", is_executable(app.config.whisper_bin)},
          {"modelFound", model.has_value()},
          {"modelSource", model ? model->source : ""},
          {"modelName", model ? model->name : ""},
          {"modelSize", model ? model->size : 0},
          {"models", models},
          {"download", download_json(app.model_downloads->status(), req)}};
}

// Returns at most 8 bytes; gcount trims the result for a shorter file, and a file that cannot be
// opened gives an empty string.
std::string head_of(const fs::path& file) {
  std::string head(8, '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(head.data(), 8);
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

// A display name from the chosen file's name: "ggml-small.bin" -> "small"; odd characters dropped.
std::string model_name_from_file(std::string name) {
  if (name.rfind("ggml-", 0) == 0) name.erase(0, 5);
  // The length test keeps a bare ".bin" from becoming empty: "ggml-.bin" loses its prefix and
  // stays ".bin".
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) name.resize(name.size() - 4);
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') out += c;
  }
  return out.substr(0, 40);
}

std::uint64_t piece_offset(const Request& req) {
  const std::string s = req.get_param_value("offset");
  // Twelve digits at most, so stoull cannot overflow 64 bits; signs, spaces and an absent
  // parameter are refused here too.
  if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) {
    throw BadRequest("Give the piece's place in the file as ?offset=N (a whole number of bytes).");
  }
  return std::stoull(s);
}

// Reads and discards the body, for refusals decided before any of it was read.
void drain(const ContentReader& reader) {
  reader([](const char*, size_t) { return true; });
}

// Appends the body to the open file `fd`; false when it passed kMaxPiece or the disk refused.
bool append_body(const ContentReader& reader, int fd, std::uint64_t& written, int& error) {
  return reader([&](const char* data, size_t len) {
    // Checked before writing, so no byte of the chunk that crosses the limit reaches the file.
    // `error` stays 0 here, which is how the caller tells an oversized piece from a disk failure.
    if (written + len > kMaxPiece) return false;
    // write may take only part of the chunk, so the loop goes on from `done`; a call interrupted
    // by a signal is repeated.
    for (size_t done = 0; done < len;) {
      ssize_t w = ::write(fd, data + done, len - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = errno;
        return false;
      }
      done += static_cast<size_t>(w);
    }
    written += len;
    return true;
  });
}

}  // namespace

void get_speech_state(App& app, const Request& req, Response& res) {
  require_admin(app, req);
  send_json(res, speech_state(app, req));
}

void post_speech_download(App& app, const Request& req, Response& res) {
  require_admin(app, req);
  const std::string name = string_field(parse_json_object(req), "model", "base");
  // Throws for a refused name or a competing download; otherwise the work goes on in the
  // background, hence the 202 below.
  app.model_downloads->start(name);
  send_json(res, speech_state(app, req), 202);
}

void post_speech_download_pause(App& app, const Request& req, Response& res) {
  require_admin(app, req);
  app.model_downloads->pause();
  send_json(res, speech_state(app, req));
}

void post_speech_model_piece(App& app, const Request& req, Response& res,
                             const ContentReader& reader) {
  std::uint64_t offset = 0;
  try {
    require_admin(app, req);
    offset = piece_offset(req);
    // Refuses an oversized piece before reading it. A body without this header is still held to
    // the limit by append_body.
    if (req.has_header("Content-Length") &&
        req.get_header_value<std::uint64_t>("Content-Length") > kMaxPiece)
      throw PayloadTooLarge("Send the model file in pieces of at most 8 MB.");
  } catch (const HttpError&) {
    drain(reader);
    throw;
  }
  std::lock_guard lock(upload_mu);
  const fs::path part = upload_part(app);
  fs::create_directories(part.parent_path());
  std::error_code ec;
  // Offset 0 starts over whatever is on disk. Any other offset must equal the partial file's size:
  // after one piece of 8388608 bytes only offset=8388608 continues it, so a piece sent twice or
  // out of order gets the Conflict below.
  const std::uint64_t have = offset == 0 ? 0 : fs::file_size(part, ec);
  if (ec || have != offset) {
    drain(reader);
    throw Conflict("The server has " + std::to_string(ec ? 0 : have) +
                   " bytes of this model file, not " + std::to_string(offset) +
                   "; send the file again from the start.");
  }
  if (offset > kMaxModel) {
    drain(reader);
    throw PayloadTooLarge("A speech model file cannot be larger than 4 GB.");
  }
  // O_TRUNC drops an earlier attempt at offset 0, O_APPEND continues the file; mode 0600 keeps it
  // to the server's own user.
  const int fd = ::open(part.c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : O_APPEND), 0600);
  if (fd < 0) throw HttpError(507, "The server could not store the model file.");
  std::uint64_t written = 0;
  int error = 0;
  const bool complete = append_body(reader, fd, written, error);
  ::close(fd);
  if (!complete) {
    // A failed piece may have been written in part, so the whole file goes and the client starts
    // again at offset 0.
    fs::remove(part, ec);
    if (error) throw HttpError(507, "The server could not store the model file (" +
                                        std::generic_category().message(error) + ").");
    throw PayloadTooLarge("Send the model file in pieces of at most 8 MB.");
  }
  const std::string head = head_of(part);
  // Rejects a wrong file at its first piece instead of after gigabytes. While fewer than 4 bytes
  // have arrived there is nothing to judge yet, and the finish call checks again.
  if (head.size() >= 4 && !looks_like_speech_model(head)) {
    fs::remove(part, ec);
    throw UnsupportedMedia(kNotAModel);
  }
  send_json(res, {{"received", offset + written}});
}

void post_speech_model_finish(App& app, const Request& req, Response& res) {
  require_admin(app, req);
  const std::string name = model_name_from_file(string_field(parse_json_object(req), "name"));
  // Held through the install, so no piece can change the file between the check and the rename.
  std::lock_guard lock(upload_mu);
  const fs::path part = upload_part(app);
  std::error_code ec;
  if (!fs::is_regular_file(part, ec)) throw BadRequest("No model file was received; choose it again.");
  if (!looks_like_speech_model(head_of(part))) {
    fs::remove(part, ec);
    throw UnsupportedMedia(kNotAModel);
  }
  try {
    // The name is empty when the chosen file's name had no usable characters, such as "().bin"
    // after trimming.
    install_user_model(app.config, part, name.empty() ? "custom" : name);
  } catch (const std::system_error& e) {
    // Filesystem errors derive from std::system_error, so a failed rename or folder creation ends
    // here as well.
    throw HttpError(507, "The server could not store the model file (" + e.code().message() + ").");
  }
  send_json(res, speech_state(app, req));
}

}  // namespace quillet
