/*
 * Sorts Content-Encoding values into plain, inflatable and unsupported, and inflates a whole body
 * held in memory with zlib. The output grows in pieces of at most 64 KiB, so a small body that
 * expands enormously is stopped just past the budget.
 */
#include "transport/body_coding.h"

#include <zlib.h>

#include "http/http.h"
#include "support/support.h"

namespace quillet {
namespace {

constexpr int kAutoHeader = 15 + 32;  // gzip or zlib, told apart by their headers
constexpr size_t kOutChunk = 64 * 1024;

// Ties inflateEnd to scope, so the throws in inflate_body release zlib's state as well. Copying is
// barred because two owners would end the same stream.
class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&z_, kAutoHeader) != Z_OK)
      throw std::runtime_error("cannot start inflating a request body");
  }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& stream() { return z_; }

 private:
  z_stream z_{};
};

}  // namespace

BodyCoding body_coding(const std::string& content_encoding) {
  const std::string coding = ascii_lower(content_encoding);
  if (coding.empty() || coding == "identity") return BodyCoding::kIdentity;
  if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") return BodyCoding::kCompressed;
  return BodyCoding::kUnsupported;
}

std::string inflate_body(const std::string& body, std::uint64_t budget) {
  Inflater inflater;
  z_stream& z = inflater.stream();
  // zlib declares its input pointer non-const but does not write through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  std::string out;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const size_t had = out.size();
    // One byte beyond the budget is allowed as proof of excess: with a budget of 10, output of 10
    // passes, while an 11th byte ends the loop and is refused below.
    if (had >= budget + 1) break;
    const size_t room = std::min<std::uint64_t>(kOutChunk, budget + 1 - had);
    out.resize(had + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    // Cuts off the part of the buffer that inflate did not fill.
    out.resize(had + room - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ended early
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      throw BadRequest("The compressed request body is corrupt.");
  }
  if (out.size() > budget)
    throw PayloadTooLarge("The request body is too large (at most " + std::to_string(budget) +
                          " bytes once decompressed).");
  if (rc != Z_STREAM_END) throw BadRequest("The compressed request body is incomplete.");
  return out;
}

}  // namespace quillet
