// Outbound HTTP(S) over libcurl for the AI service and the hosted edition: one easy handle per
// client, cookies kept between its requests, bounded timeouts, no redirects, http and https only.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet {

// The request could not be made (unreachable host, timeout, TLS failure...); the message carries
// libcurl's own description.
class CurlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// One file sent as the multipart part "file".
struct UploadPart {
  std::filesystem::path file;
  std::string filename;
  std::string content_type;
};

class CurlClient {
 public:
  CurlClient(std::chrono::seconds connect_timeout, std::chrono::seconds total_timeout);
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // Sends `method` to `url` with `headers` ("Name: value") and `body`; any HTTP status is a reply.
  // Throws CurlError when no reply arrives.
  HttpReply request(const std::string& method, const std::string& url,
                    const std::vector<std::string>& headers = {}, const std::string& body = "");
  // POSTs `part` as multipart form data. Throws CurlError when no reply arrives.
  HttpReply upload(const std::string& url, const UploadPart& part,
                   const std::vector<std::string>& headers = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillet
