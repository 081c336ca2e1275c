// gzip for answers: compressing a text and reading what a client's Accept-Encoding allows.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillet {

// zlib refused to compress (out of memory or a broken stream).
struct GzipError : std::runtime_error {
  explicit GzipError(const std::string& m) : std::runtime_error(m) {}
};

// `text` as one gzip member at a fast level; throws GzipError when zlib fails.
std::string gzip_compress(std::string_view text);

// Whether an Accept-Encoding value allows gzip: a "gzip" (or "x-gzip") coding, or else "*", whose
// q is above 0. Codings are comma-separated and compared without regard to case; a malformed q
// counts as not acceptable.
bool accepts_gzip(std::string_view accept_encoding);

}  // namespace quillet
