/*
 * Sends single S3 requests through libcurl, which also signs them, and collects status, ETag,
 * length and body. send() borrows an easy handle from a mutex-guarded idle list, configures it,
 * runs the transfer and returns the handle. During the transfer, callbacks feed the request body
 * and route the answer to the caller's sink or into the reply. HTTP error statuses come back as
 * ordinary replies, so callers must check the status.
 */
#include "objects/s3_http.h"

#include <curl/curl.h>

#include "objects/s3_xml.h"

namespace quillet {
namespace {

constexpr std::size_t kMaxKeptReply = 8u << 20;  // listings of 1,000 keys fit many times over
constexpr std::size_t kMaxIdleHandles = 64;

void global_init() {
  static std::once_flag once;
  // If initialisation throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw ObjectError("the HTTP client library could not be initialised");
  });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State the callbacks share during one transfer; `upload` is the part of the body not yet sent.
struct Transfer {
  const S3Request* request;
  S3Reply* reply;
  CURL* handle;
  std::string_view upload;
};

bool success(long status) { return status >= 200 && status < 300; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  // Only a successful body goes to the sink. An error body is kept in the reply instead, so that
  // describe_s3_reply() can read it and the sink never takes it for object data.
  if (t->request->sink && success(status)) {
    if ((*t->request->sink)(std::string_view(data, n))) return n;
    // Returning 0 makes libcurl fail with a write error; this flag lets send() tell a deliberate
    // stop from an oversized answer.
    t->reply->stopped = true;
    return 0;
  }
  if (t->reply->body.size() + n > kMaxKeptReply) return 0;
  t->reply->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<S3Reply*>(user);
  const std::string_view line(data, size * count);
  constexpr std::string_view kEtag = "etag:";
  // Header names are case-insensitive, and the line is not null-terminated, so the comparison is
  // bounded by length.
  if (line.size() > kEtag.size() && curl_strnequal(line.data(), kEtag.data(), kEtag.size())) {
    std::string_view value = line.substr(kEtag.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    // The quotes around the value are kept: `ETag: "abc"` gives `"abc"` with them.
    reply->etag = std::string(value.substr(0, 200));
  }
  return size * count;
}

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl calls this until the body is used up: 100000 bytes with a 65536-byte buffer go out as
  // 65536, then 34464.
  const size_t n = std::min(size * count, t->upload.size());
  std::copy_n(t->upload.data(), n, buffer);
  t->upload.remove_prefix(n);
  return n;
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// expects; hence 1L and the curl_off_t casts at the calls.
template <typename T>
void set(CURL* h, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(h, option, value);
  if (code != CURLE_OK)
    throw ObjectError(std::string("could not configure an S3 request: ") + curl_easy_strerror(code));
}

std::unique_ptr<curl_slist, SlistDeleter> header_list(const S3Request& request) {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto add = [&](const std::string& h) {
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (!next) throw ObjectError("out of memory building an S3 request");
    // Appending to a non-empty list returns the same head, so reset() without this release would
    // free the list just extended.
    list.release();
    list.reset(next);
  };
  // Tells the service that the signature does not cover the body, so no hash of it has to be
  // computed beforehand.
  add("x-amz-content-sha256: UNSIGNED-PAYLOAD");
  // "Expect:" (to drop the 100-continue header) would be signed empty and refused; the body
  // follows the header without waiting instead (CURLOPT_EXPECT_100_TIMEOUT_MS below).
  for (const auto& h : request.headers) add(h);
  return list;
}

// libcurl does not copy POST data, and PUT reads through `transfer`, so both arguments must
// outlive the transfer. HEAD needs its own option, because as a mere custom method libcurl would
// wait for a body. Other methods, such as DELETE, are passed by name.
void set_method(CURL* h, const S3Request& request, Transfer& transfer) {
  const std::string_view method = request.method;
  if (method == "GET") {
    set(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    set(h, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT") {
    set(h, CURLOPT_UPLOAD, 1L);
    set(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(h, CURLOPT_READFUNCTION, on_upload);
    set(h, CURLOPT_READDATA, &transfer);
  } else if (method == "POST") {
    set(h, CURLOPT_POST, 1L);
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(h, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    set(h, CURLOPT_CUSTOMREQUEST, request.method);
  }
}

}  // namespace

S3Http::S3Http(S3Settings settings) : settings_(std::move(settings)) { global_init(); }

S3Http::~S3Http() {
  // Only idle handles are freed here, so no send() may still be running.
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* S3Http::take_handle() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!idle_.empty()) {
      // Taking the newest handle favours one whose connection is probably still open.
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  CURL* h = curl_easy_init();
  if (!h) throw ObjectError("the HTTP client could not be created");
  return h;
}

void S3Http::give_back(void* handle) {
  std::lock_guard<std::mutex> guard(lock_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(handle);
  else curl_easy_cleanup(static_cast<CURL*>(handle));
}

// There is no limit on total duration: a transfer is dropped when it stays below one byte per
// second for timeout_seconds, so large objects may take as long as they need.
S3Reply S3Http::send(const S3Request& request) {
  CURL* h = static_cast<CURL*>(take_handle());
  // Returns the handle on exceptions too, since a handle serves one transfer at a time and would
  // otherwise be lost.
  struct Return {
    S3Http* http;
    CURL* h;
    ~Return() { http->give_back(h); }
  } give_back_later{this, h};
  // Clears the previous request's options, including pointers to its dead locals, but keeps live
  // connections for reuse.
  curl_easy_reset(h);
  S3Reply reply;
  Transfer transfer{&request, &reply, h, request.body};
  const std::string url = settings_.endpoint + request.path +
                          (request.query.empty() ? "" : "?" + request.query);
  const std::string sigv4 = "aws:amz:" + settings_.region + ":s3";
  const auto headers = header_list(request);
  set(h, CURLOPT_URL, url.c_str());
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
  set(h, CURLOPT_USERNAME, settings_.key.c_str());
  set(h, CURLOPT_PASSWORD, settings_.secret.c_str());
  set(h, CURLOPT_HTTPHEADER, headers.get());
  set(h, CURLOPT_CONNECTTIMEOUT, 10L);
  set(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);  // send a part at once, without waiting for 100
  set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.timeout_seconds));
  set(h, CURLOPT_WRITEFUNCTION, on_body);
  set(h, CURLOPT_WRITEDATA, &transfer);
  set(h, CURLOPT_HEADERFUNCTION, on_header);
  set(h, CURLOPT_HEADERDATA, &reply);
  set_method(h, request, transfer);
  const CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  // Stays -1 when the service announces no length.
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
    reply.length = static_cast<std::int64_t>(length);
  // A read the sink stopped is a normal result, so it is returned before the remaining write
  // errors are reported as too large.
  if (code == CURLE_WRITE_ERROR && reply.stopped) return reply;
  if (code == CURLE_WRITE_ERROR)
    throw ObjectError("the object store's answer to " + std::string(request.method) + " " +
                      request.path + " was too large");
  if (code != CURLE_OK)
    throw ObjectError("the object store at " + settings_.endpoint + " failed " +
                      std::string(request.method) + " " + request.path + ": " +
                      curl_easy_strerror(code));
  return reply;
}

std::string s3_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 from giving negative table indexes. A space (0x20)
  // becomes "%20" and '/' (0x2F) becomes "%2F", so a path must be encoded name by name to keep its
  // slashes.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string describe_s3_reply(const S3Reply& reply) {
  std::string text = std::to_string(reply.status);
  // A body that does not parse leaves the bare status, such as "503"; otherwise the code and
  // message follow, as in "403 AccessDenied (Access Denied)".
  if (const auto error = parse_s3_error(reply.body)) {
    if (!error->code.empty()) text += " " + error->code;
    if (!error->message.empty()) text += " (" + error->message + ")";
  }
  return text;
}

}  // namespace quillet
