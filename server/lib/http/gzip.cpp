#include "http/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "support/support.h"

namespace quillet {
namespace {

// Each text is compressed once and then shared, so the smaller output of level 6 is worth its
// time: a 400 KB story list shrinks to 46 KB in 5 ms (level 1: 61 KB in 2 ms).
constexpr int kLevel = 6;
constexpr int kGzipWindow = 15 + 16;  // largest window, gzip header and trailer
constexpr int kMemLevel = 8;

// A deflate stream that ends itself.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&z_, kLevel, Z_DEFLATED, kGzipWindow, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
      throw GzipError("cannot start gzip compression");
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses all of `input` and finishes the stream.
  std::string finish(std::string_view input) {
    std::string out(deflateBound(&z_, input.size()), '\0');
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z_.avail_in = static_cast<uInt>(input.size());
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) throw GzipError("gzip compression failed");
    out.resize(z_.total_out);
    return out;
  }

 private:
  z_stream z_{};
};

}  // namespace

std::string gzip_compress(std::string_view text) {
  return Deflater().finish(text);
}

bool accepts_gzip(std::string_view accept_encoding) {
  std::optional<double> gzip_q, any_q;
  while (!accept_encoding.empty()) {
    const size_t comma = accept_encoding.find(',');
    const std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding =
        comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const size_t semi = item.find(';');
    const std::string_view coding = trim_blanks(item.substr(0, semi));
    const double q =
        semi == std::string_view::npos ? 1 : header_quality(item.substr(semi + 1)).value_or(0);
    if (equals_ignoring_case(coding, "gzip") || equals_ignoring_case(coding, "x-gzip"))
      gzip_q = gzip_q ? std::max(*gzip_q, q) : q;
    else if (coding == "*")
      any_q = q;
  }
  const double q = gzip_q ? *gzip_q : any_q.value_or(0);
  return q > 0;
}

}  // namespace quillet
