// Small shared helpers: random ids and tokens, digests, timestamps.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Random URL-safe id (base64url, no padding) from `bytes` random bytes.
std::string random_id(size_t bytes = 16);

// Lower-case hex SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

// Current time as ISO 8601 UTC with milliseconds, fixed width: 2026-01-31T09:05:03.042Z.
std::string now_iso();

// Standard base64 (with padding) of `data`.
std::string base64(std::string_view data);

// `text` with ASCII letters in lower case (names, hosts and tokens compare this way).
std::string ascii_lower(std::string text);

// Whether `a` and `b` are equal apart from the case of ASCII letters.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace quillet
