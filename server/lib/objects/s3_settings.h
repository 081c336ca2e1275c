// Where the hosted edition keeps media when an S3-compatible store is configured.
#pragma once

#include <cstdint>
#include <string>

namespace quillet {

struct S3Settings {
  std::string endpoint;  // QUILLET_S3_ENDPOINT: "http(s)://host[:port]"; empty = local files
  std::string bucket;    // QUILLET_S3_BUCKET
  std::string key;       // QUILLET_S3_KEY: the access key id
  std::string secret;    // QUILLET_S3_SECRET (never logged or shown)
  std::string region = "us-east-1";  // QUILLET_S3_REGION
  std::uint64_t part_bytes = 8ull << 20;  // QUILLET_S3_PART_MB: multipart above this, parts of it
  int parallel_parts = 4;  // QUILLET_S3_PARALLEL_PARTS: parts of one write sent at once
  int timeout_seconds = 60;  // QUILLET_S3_TIMEOUT: a request that stalls this long fails

  bool enabled() const { return !endpoint.empty(); }
};

// Reads QUILLET_S3_*; throws std::runtime_error naming a missing or malformed setting (never
// quoting the secret).
S3Settings s3_settings_from_env();

}  // namespace quillet
