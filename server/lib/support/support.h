// Small shared helpers: random ids and tokens, digests, timestamps.
#pragma once

#include <optional>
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

// `s` without the blanks (spaces and tabs) at either end.
std::string_view trim_blanks(std::string_view s);

// The q-value in the parameters of one item of an Accept-* header ("q=0.5;level=1"): 1 when there
// is none, nothing when it is malformed or outside 0..1.
std::optional<double> header_quality(std::string_view params);

// Appends `cp` encoded as UTF-8; a NUL, a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quillet
