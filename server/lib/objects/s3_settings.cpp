/*
 * Turns environment variables into checked S3 settings. The endpoint decides first: when it is
 * empty, the defaults come back and no other variable is read. Otherwise the text settings are
 * read and tested one after another, then the numbers are parsed within their ranges, and the
 * first bad value throws. An unset variable and an empty one count the same.
 */
#include "objects/s3_settings.h"

#include <cstdlib>
#include <stdexcept>

namespace quillet {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

long env_number(const char* name, long fallback, long min, long max) {
  const std::string text = env(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Text without digits leaves end at its start and "8x" leaves it at the x, so both fail the
  // first test. A value too large for long comes back as LONG_MAX, which the range test refuses.
  if (*end != '\0' || v < min || v > max)
    throw std::runtime_error(std::string(name) + " must be a whole number from " +
                             std::to_string(min) + " to " + std::to_string(max));
  return v;
}

bool valid_bucket(const std::string& b) {
  if (b.size() < 3 || b.size() > 63) return false;
  for (char c : b)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return b.front() != '-' && b.front() != '.' && b.back() != '-' && b.back() != '.';
}

bool valid_endpoint(const std::string& e) {
  const bool scheme = e.rfind("http://", 0) == 0 || e.rfind("https://", 0) == 0;
  return scheme && e.find_first_of(" ?#@\r\n\t") == std::string::npos && e.back() != '/';
}

bool valid_region(const std::string& r) {
  if (r.empty() || r.size() > 64) return false;
  for (char c : r)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

S3Settings s3_settings_from_env() {
  S3Settings s;
  s.endpoint = env("QUILLET_S3_ENDPOINT");
  if (!s.enabled()) return s;
  s.bucket = env("QUILLET_S3_BUCKET");
  s.key = env("QUILLET_S3_KEY");
  s.secret = env("QUILLET_S3_SECRET");
  if (const auto region = env("QUILLET_S3_REGION"); !region.empty()) s.region = region;
  if (!valid_endpoint(s.endpoint))
    throw std::runtime_error(
        "QUILLET_S3_ENDPOINT must be an http:// or https:// address without a path's trailing "
        "slash, query or user name");
  if (!valid_bucket(s.bucket))
    throw std::runtime_error("QUILLET_S3_BUCKET must name a bucket: 3 to 63 lower-case letters, "
                             "digits, '-' or '.'");
  if (s.key.empty() || s.key.find_first_of(":\r\n") != std::string::npos)
    throw std::runtime_error("QUILLET_S3_KEY must give the access key id (without ':')");
  if (s.secret.empty() || s.secret.find_first_of("\r\n") != std::string::npos)
    throw std::runtime_error("QUILLET_S3_SECRET must give the secret key");
  if (!valid_region(s.region))
    throw std::runtime_error("QUILLET_S3_REGION must be a region name such as us-east-1");
  // The shift turns MiB into bytes: 8 becomes 8388608. S3 refuses parts under 5 MiB except the
  // last one, hence the lower bound.
  s.part_bytes = static_cast<std::uint64_t>(env_number("QUILLET_S3_PART_MB", 8, 5, 1024)) << 20;
  s.parallel_parts = static_cast<int>(env_number("QUILLET_S3_PARALLEL_PARTS", 4, 1, 32));
  s.timeout_seconds = static_cast<int>(env_number("QUILLET_S3_TIMEOUT", 60, 1, 3600));
  return s;
}

}  // namespace quillet
