/*
 * Turns the arguments of a download command into a request and streams the answer to disk.
 * `decode_args` checks the JSON, and `fetch_into` then drives a session of its own and passes the
 * body through `copy_body` into a `PartialFile`. One `Progress` value is shared by the two and
 * counts only bytes already written. Each failure becomes text in the result, and a return before
 * the commit leaves the temporary file to the destructor of `PartialFile`.
 */
#include "export_download.h"

#include <libsoup/soup.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "gobject_ptr.h"
#include "partial_file.h"
#include "paths.h"

namespace quillet::export_download {
namespace fs = std::filesystem;
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 256 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// Must stay unsigned: `g_object_set` takes it as a variadic argument for a guint property. It
// limits the wait on a silent socket, not the length of the whole transfer.
constexpr unsigned kIdleTimeoutSeconds = 120;

std::string invalid(std::string_view name, std::string_view problem) {
  return "invalid args `" + std::string(name) + "` for command `download_export`: " +
         std::string(problem);
}

// A session for one transfer on the calling thread: no proxy (the server is on loopback), no
// content decoding (the file keeps the bytes as served, as curl -o would).
GObjectPtr<SoupSession> plain_session() {
  GObjectPtr<SoupSession> session(soup_session_new());
  g_object_set(session.get(), "proxy-resolver", nullptr, "timeout", kIdleTimeoutSeconds, nullptr);
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
  return session;
}

// A chunked answer has no length to announce. The encoding is tested first because the content
// length reads as 0 when the header is absent, which would look like an empty export.
std::optional<std::uint64_t> announced_length(SoupMessage* message) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH)
    return std::nullopt;
  return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

// Copies the body into `file`, reporting progress; "" or the failure's text.
std::string copy_body(GInputStream* body, PartialFile& file, Progress& seen,
                      const std::function<void(const Progress&)>& progress) {
  std::vector<char> buffer(kChunk);
  auto last_report = Clock::now();
  for (;;) {
    GError* raw = nullptr;
    gssize n = g_input_stream_read(body, buffer.data(), buffer.size(), nullptr, &raw);
    if (n < 0) return GErrorPtr(raw)->message;
    if (n == 0) break;
    if (int error = file.write(buffer.data(), static_cast<std::size_t>(n)))
      return os_error_text(error);
    seen.received += static_cast<std::uint64_t>(n);
    // The clock is looked at only after a chunk is written, so a stalled transfer reports nothing.
    if (Clock::now() - last_report >= kProgressInterval) {
      last_report = Clock::now();
      progress(seen);
    }
  }
  // A connection can end early without a read error. With 1000 bytes announced and 600 received,
  // this returns a failure, so the caller never commits the short file.
  if (seen.total && seen.received != *seen.total)
    return "the export ended after " + std::to_string(seen.received) + " of " +
           std::to_string(*seen.total) + " bytes";
  return "";
}

}  // namespace

std::variant<Args, std::string> decode_args(std::string_view args_json) {
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // gets the same answer as an array or a number.
  json parsed = json::parse(args_json, nullptr, false);
  if (!parsed.is_object()) return invalid("url", "expected an object of arguments");
  for (const char* name : {"url", "filename"})
    if (!parsed.contains(name) || !parsed[name].is_string())
      return invalid(name, "expected a string");
  return Args{parsed["url"].get<std::string>(), parsed["filename"].get<std::string>()};
}

CommandResult fetch_into(const std::string& url, const fs::path& folder,
                         std::string_view filename,
                         const std::function<void(const Progress&)>& progress) {
  // The name is settled before the folder is created or the server is asked, so an unusable one
  // costs neither.
  std::optional<std::string> name = usable_file_name(filename);
  if (!name) return {false, invalid_file_name_text(filename)};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {false, os_error_text(ec.value())};

  GObjectPtr<SoupSession> session = plain_session();
  GObjectPtr<SoupMessage> message(soup_message_new("GET", url.c_str()));
  if (!message) return {false, "not an address: " + url};
  GError* raw = nullptr;
  // Returns once the response headers are in; the body is still to be read from the stream.
  GObjectPtr<GInputStream> body(soup_session_send(session.get(), message.get(), nullptr, &raw));
  if (!body) return {false, GErrorPtr(raw)->message};
  unsigned status = soup_message_get_status(message.get());
  if (status < 200 || status > 299)
    return {false, "Export failed (" + std::to_string(status) + ")"};

  // Opened only after the status check, so an error page never reaches the disk.
  PartialFile file;
  if (int error = file.open(folder, *name)) return {false, os_error_text(error)};
  Progress seen{0, announced_length(message.get())};
  progress(seen);
  std::string failure = copy_body(body.get(), file, seen, progress);
  g_input_stream_close(body.get(), nullptr, nullptr);
  if (!failure.empty()) return {false, failure};
  int error = 0;
  // The name may differ from the one asked for, such as "story (1).html", so the answer uses the
  // path the commit returns.
  fs::path saved = file.commit(error);
  if (error != 0) return {false, os_error_text(error)};
  progress(seen);
  return {true, paths::lossy_text(saved)};
}

}  // namespace quillet::export_download
