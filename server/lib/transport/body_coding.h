// Request bodies sent compressed (Content-Encoding gzip or deflate), inflated within a budget.
#pragma once

#include <cstdint>
#include <string>

namespace quillet {

// Whether a Content-Encoding value is one this server inflates ("gzip", "x-gzip", "deflate"),
// or none at all ("" or "identity").
enum class BodyCoding { kIdentity, kCompressed, kUnsupported };
BodyCoding body_coding(const std::string& content_encoding);

// The inflated `body`; throws PayloadTooLarge once the output would pass `budget` bytes (so
// inflating costs at most `budget` bytes and the time to make them) and BadRequest when the
// data is not a complete gzip or zlib stream.
std::string inflate_body(const std::string& body, std::uint64_t budget);

}  // namespace quillet
