/*
 * Answers page requests for the shell's own scheme out of the embedded assets. WebKit calls
 * on_asset_request for each one; the store resolves the path, reporting misses through log_miss,
 * and the result goes back either as a response with its body and type or as an error. The body
 * moves from the store's answer into GLib's reference-counted bytes, so it is not copied on the
 * way.
 */
#include "asset_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <iostream>
#include <memory>
#include <string>

#include "assets.h"
#if __has_include("log.h")
#include "log.h"
#define QUILLET_ASSETS_USE_LOG 1
#endif

namespace quillet {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Holds one GObject reference and drops it at scope end, so a created object is released on every
// path.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

void log_miss(std::string_view path, std::string_view next) {
  std::string message = "embedded asset \"" + std::string(path) + "\" not found, ";
  message += next.empty() ? "nothing left to try" : "trying \"" + std::string(next) + "\"";
#ifdef QUILLET_ASSETS_USE_LOG
  log::info(message);
#else
  std::cerr << message << "\n";
#endif
}

// Hands the body to GLib without copying it; GLib frees it with the bytes.
std::unique_ptr<GBytes, GBytesUnref> bytes_of(std::string body) {
  // The string goes to the heap because the bytes point into it and may outlive this call; the
  // callback deletes it with the last reference.
  auto* owned = new std::string(std::move(body));
  return std::unique_ptr<GBytes, GBytesUnref>(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned));
}

void finish_not_found(WebKitURISchemeRequest* request, const char* path) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path);
  webkit_uri_scheme_request_finish_error(request, error);
  // Finishing the request does not take the error over, so it is freed here.
  g_error_free(error);
}

void finish_with_asset(WebKitURISchemeRequest* request, AssetAnswer answer) {
  // The type is a view and WebKit wants terminated text, hence the copy.
  const std::string type(answer.content_type);
  // The size must be read before the next line moves the body away.
  const auto size = static_cast<gint64>(answer.body.size());
  const auto bytes = bytes_of(std::move(answer.body));
  // The stream holds its own reference to the bytes, so they survive this function's release of
  // its own.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer /*unused*/) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path becomes the empty one, which the store resolves to index.html.
  if (!path) path = "";
  if (auto answer = AssetStore::embedded().resolve(path, log_miss)) {
    finish_with_asset(request, std::move(*answer));
  } else {
    // Reached only when index.html, the store's last fallback, could not be delivered either.
    finish_not_found(request, path);
  }
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request, nullptr,
                                         nullptr);
}

}  // namespace quillet
