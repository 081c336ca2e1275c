/*
 * Sends HTTP requests through one reused libcurl handle and returns status and body, or throws
 * CurlError. Both request and upload first call prepare, which clears the previous call's options,
 * then add their own headers and payload and end in perform. The reply collects in a string local
 * to the caller, which the handle reaches through a raw pointer. The handle and its cookies are
 * shared state, so one client must not run two requests at the same time.
 */
#include "support/curl_client.h"

#include <curl/curl.h>

#include <mutex>

namespace quillet {
namespace {

constexpr size_t kMaxReplyBytes = 64u << 20;

void global_init() {
  static std::once_flag once;
  // If the initialisation throws, the flag stays unset and the next client tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw CurlError("The HTTP client library could not be initialised.");
    }
  });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

void check(CURLcode code, const char* what) {
  if (code != CURLE_OK) throw CurlError(std::string(what) + ": " + curl_easy_strerror(code));
}

// The deduced type goes unchanged into curl's variadic setopt, so numbers must already be long
// (1L) or curl_off_t as the option demands.
template <typename T>
void set(CURL* h, CURLoption option, T value) {
  check(curl_easy_setopt(h, option, value), "could not configure the request");
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() + n > kMaxReplyBytes) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

Slist make_headers(const std::vector<std::string>& headers) {
  Slist list;
  for (const auto& h : headers) {
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (!next) throw CurlError("out of memory building request headers");
    // Append returns the same head once the list is non-empty, so without the release, reset would
    // free the list it is about to hold. When append fails, the old list is still owned and gets
    // freed.
    list.release();
    list.reset(next);
  }
  return list;
}

}  // namespace

struct CurlClient::Impl {
  CURL* handle = nullptr;
  std::chrono::seconds connect_timeout, total_timeout;

  // Resets the handle to this client's defaults, keeping cookies and connections.
  void prepare(const std::string& url, std::string& body_out) {
    // Also drops the pointers to the last call's headers, payload and reply string, which are gone
    // by now.
    curl_easy_reset(handle);
    set(handle, CURLOPT_URL, url.c_str());
    set(handle, CURLOPT_NOSIGNAL, 1L);
    set(handle, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing loaded
    set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    set(handle, CURLOPT_FOLLOWLOCATION, 0L);
    set(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout.count()));
    set(handle, CURLOPT_TIMEOUT, static_cast<long>(total_timeout.count()));
    set(handle, CURLOPT_WRITEFUNCTION, on_data);
    set(handle, CURLOPT_WRITEDATA, &body_out);
  }

  HttpReply perform(std::string& body) {
    CURLcode code = curl_easy_perform(handle);
    // A 0 from on_data surfaces as this code, so it gets its own message ahead of the general
    // check.
    if (code == CURLE_WRITE_ERROR) throw CurlError("the reply was too large");
    check(code, "request failed");
    HttpReply reply;
    check(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status), "no status");
    reply.body = std::move(body);
    return reply;
  }
};

CurlClient::CurlClient(std::chrono::seconds connect_timeout, std::chrono::seconds total_timeout)
    : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->handle = curl_easy_init();
  if (!impl_->handle) throw CurlError("The HTTP client could not be created.");
  impl_->connect_timeout = connect_timeout;
  impl_->total_timeout = total_timeout;
}

CurlClient::~CurlClient() {
  curl_easy_cleanup(impl_->handle);
}

HttpReply CurlClient::request(const std::string& method, const std::string& url,
                              const std::vector<std::string>& headers, const std::string& body) {
  std::string reply_body;
  impl_->prepare(url, reply_body);
  Slist list = make_headers(headers);
  CURL* h = impl_->handle;
  set(h, CURLOPT_HTTPHEADER, list.get());
  // For other methods the post fields supply the body and the custom method replaces the word
  // POST. The explicit size lets a body with NUL bytes go out whole. libcurl does not copy the
  // body, so it must outlive perform. GET ignores it.
  if (method == "GET") {
    set(h, CURLOPT_HTTPGET, 1L);
  } else {
    set(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(h, CURLOPT_POSTFIELDS, body.c_str());
  }
  return impl_->perform(reply_body);
}

HttpReply CurlClient::upload(const std::string& url, const UploadPart& part,
                             const std::vector<std::string>& headers) {
  std::string reply_body;
  impl_->prepare(url, reply_body);
  CURL* h = impl_->handle;
  Slist list = make_headers(headers);
  Mime mime(curl_mime_init(h));
  if (!mime) throw CurlError("out of memory building the upload");
  curl_mimepart* p = curl_mime_addpart(mime.get());
  check(curl_mime_name(p, "file"), "could not name the upload part");
  check(curl_mime_filedata(p, part.file.c_str()), "could not read the file to upload");
  // Must follow curl_mime_filedata, which sets the sent name to the last component of the path.
  check(curl_mime_filename(p, part.filename.c_str()), "could not name the uploaded file");
  check(curl_mime_type(p, part.content_type.c_str()), "could not type the uploaded file");
  set(h, CURLOPT_HTTPHEADER, list.get());
  set(h, CURLOPT_MIMEPOST, mime.get());
  return impl_->perform(reply_body);
}

}  // namespace quillet
