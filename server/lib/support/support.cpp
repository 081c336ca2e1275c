/*
 * Collects stateless helpers for random ids, digests, timestamps, base64, ASCII comparison, header
 * parsing and UTF-8. Randomness, hashing and encoding come from libsodium, while the text helpers
 * work byte by byte. The parsing of quality values builds on the trimming and case-blind
 * comparison defined beside it.
 */
#include "support/support.h"

#include <sodium.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace quillet {

std::string random_id(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // The encoded length includes a terminating NUL: 16 bytes need 22 characters plus 1. The resize
  // below cuts that NUL off.
  std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string now_iso() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Milliseconds and seconds come from the same clock reading, so they cannot straddle a second
  // boundary.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string base64(std::string_view data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string ascii_lower(std::string text) {
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // bytes above 0x7F can be as plain char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The result points into the caller's text, which must outlive it.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Walks the parameters and lets the first one named q decide. For "level=1; Q=0.5" it skips level,
// trims the blank, matches Q and returns 0.5. A bare "q" without an equals sign is skipped like an
// unknown parameter.
std::optional<double> header_quality(std::string_view params) {
  while (!params.empty()) {
    const size_t semi = params.find(';');
    const std::string_view param = trim_blanks(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos || !equals_ignoring_case(trim_blanks(param.substr(0, eq)), "q"))
      continue;
    // strtod needs a terminated string, which a view does not guarantee.
    const std::string value(trim_blanks(param.substr(eq + 1)));
    char* end = nullptr;
    const double q = std::strtod(value.c_str(), &end);
    // Trailing text such as "0.5x" leaves end short of the string's end. The negated range test
    // also rejects NaN, which fails both comparisons.
    if (value.empty() || end != value.c_str() + value.size() || !(q >= 0 && q <= 1))
      return std::nullopt;
    return q;
  }
  return 1.0;
}

void append_utf8(std::string& out, char32_t cp) {
  // The replacement happens before the length is chosen, so U+FFFD takes the three-byte branch.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC gives 0xE2, 0x82, 0xAC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace quillet
