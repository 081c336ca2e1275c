// Signed S3 requests over libcurl: libcurl signs them itself (AWS Signature V4, payload unsigned);
// easy handles are kept in a pool so connections are reused. The secret goes to libcurl only and
// appears in no message.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "objects/object_store.h"
#include "objects/s3_settings.h"

namespace quillet {

struct S3Request {
  S3Request(const char* method_, std::string path_, std::string query_ = {})
      : method(method_), path(std::move(path_)), query(std::move(query_)) {}

  const char* method = "GET";   // GET, HEAD, PUT, POST, DELETE
  std::string path;             // "/bucket" or "/bucket/key", already safe (checked keys)
  std::string query;            // names sorted, values encoded with s3_encode; may be empty
  std::string_view body;        // sent with PUT and POST
  std::vector<std::string> headers;
  // GET: the bytes of a 2xx answer go here as they arrive (false stops the transfer); without
  // it they are kept in the reply, up to a bound.
  const ObjectSink* sink = nullptr;
};

struct S3Reply {
  long status = 0;
  std::string body;          // error bodies and small XML answers (bounded)
  std::string etag;          // the ETag header, quotes kept
  std::int64_t length = -1;  // Content-Length, when given
  bool stopped = false;      // the sink asked to stop
};

class S3Http {
 public:
  explicit S3Http(S3Settings settings);
  ~S3Http();
  S3Http(const S3Http&) = delete;
  S3Http& operator=(const S3Http&) = delete;

  // Sends `request`; any HTTP status is a reply. Throws ObjectError (naming libcurl's reason)
  // when no whole reply arrives.
  S3Reply send(const S3Request& request);

  const S3Settings& settings() const { return settings_; }

 private:
  void* take_handle();
  void give_back(void* handle);

  S3Settings settings_;
  std::mutex lock_;
  std::vector<void*> idle_;
};

// Percent-encodes `text` the way S3 signs query values (all but A-Z a-z 0-9 - _ . ~).
std::string s3_encode(std::string_view text);

// "403 AccessDenied (Access Denied)" for a reply; for messages.
std::string describe_s3_reply(const S3Reply& reply);

}  // namespace quillet
