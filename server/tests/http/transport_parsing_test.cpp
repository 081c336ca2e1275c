// Pure parsing of the transport: range decisions, the streaming multipart parser and the JSON
// limits, each as a table of ordinary and hostile inputs.
#include <gtest/gtest.h>

#include <vector>

#include "http/http.h"
#include "transport/body_coding.h"
#include "transport/multipart.h"
#include "transport/ranges.h"

namespace quillet {
namespace {

TEST(Ranges, DecidedAgainstTheEntityLength) {
  using K = RangeDecision::Kind;
  // One range plus kMaxRanges more is one over the limit. They are all the same range and would
  // merge into one piece, so only their count can turn the answer into kWhole.
  std::string many = "bytes=0-1";
  for (int i = 0; i < kMaxRanges; ++i) many += ",0-1";
  struct Case {
    const char* name;
    std::string header;
    std::uint64_t length;
    K kind;
    // Both are offsets counted from 0 and included in the range, so the last byte of 100 is 99.
    std::uint64_t first, last;
  };
  // A header that cannot be read falls back to the whole entity, while a well-formed one that lies
  // outside it is unsatisfiable. "bytes=-10" of 100 means the last ten bytes, 90 to 99. Pieces
  // that overlap or touch become one, so 0-9 and 10-19 give 0-19, but 0-9 and 20-29 leave a gap
  // and give kWhole. The huge number does not fit in 64 bits.
  const Case cases[] = {
      {"absent", "", 100, K::kWhole, 0, 0},
      {"one range", "bytes=10-19", 100, K::kPartial, 10, 19},
      {"unit in capitals", "BYTES=10-19", 100, K::kPartial, 10, 19},
      {"open end", "bytes=90-", 100, K::kPartial, 90, 99},
      {"end past the entity", "bytes=90-1000", 100, K::kPartial, 90, 99},
      {"suffix", "bytes=-10", 100, K::kPartial, 90, 99},
      {"suffix longer than the entity", "bytes=-1000", 100, K::kPartial, 0, 99},
      {"overlapping pieces merge", "bytes=0-10,5-20,0-", 100, K::kPartial, 0, 99},
      {"touching pieces merge", "bytes=0-9,10-19", 100, K::kPartial, 0, 19},
      {"disjoint pieces", "bytes=0-9,20-29", 100, K::kWhole, 0, 0},
      {"too many ranges", many, 100, K::kWhole, 0, 0},
      {"start past the end", "bytes=100-", 100, K::kUnsatisfiable, 0, 0},
      {"zero suffix", "bytes=-0", 100, K::kUnsatisfiable, 0, 0},
      {"empty entity", "bytes=0-", 0, K::kUnsatisfiable, 0, 0},
      {"one piece inside, one outside", "bytes=200-300,5-6", 100, K::kPartial, 5, 6},
      {"reversed", "bytes=20-10", 100, K::kWhole, 0, 0},
      {"not a number", "bytes=a-b", 100, K::kWhole, 0, 0},
      {"huge number", "bytes=99999999999999999999-", 100, K::kWhole, 0, 0},
      {"negative", "bytes=--5", 100, K::kWhole, 0, 0},
      {"other unit", "items=0-5", 100, K::kWhole, 0, 0},
      {"no ranges", "bytes=", 100, K::kWhole, 0, 0},
      {"only commas", "bytes=,,,", 100, K::kWhole, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const RangeDecision d = decide_range(k.header, k.length);
    EXPECT_EQ(d.kind, k.kind);
    // The offsets are compared only for a partial answer; the zeros in the other rows are fillers.
    if (k.kind == K::kPartial) {
      EXPECT_EQ(d.first, k.first);
      EXPECT_EQ(d.last, k.last);
    }
  }
}

struct Parsed {
  std::vector<MultipartFormData> parts;
  // Starts as true because the feeding loop runs only while it holds.
  bool ok = true;
  bool finished = false;
  std::string error;
};

// Feeds `body` in pieces of `piece` bytes.
Parsed parse_multipart(const std::string& body, size_t piece) {
  Parsed out;
  MultipartParser parser("XyZ");
  // The part's head arrives first and opens an entry, and on_data then appends to the latest one.
  // Data before any head would reach back() of an empty vector.
  auto on_part = [&](const MultipartFormData& p) {
    out.parts.push_back(p);
    return true;
  };
  auto on_data = [&](const char* d, size_t n) {
    out.parts.back().content.append(d, n);
    return true;
  };
  // Stops at the first refusal, so `error` belongs to the piece that failed. substr() shortens the
  // last piece by itself. `piece` must not be 0, or the loop would not advance.
  for (size_t at = 0; at < body.size() && out.ok; at += piece)
    out.ok = parser.feed(std::string_view(body).substr(at, piece), on_part, on_data);
  // Kept apart from `ok`, because a body that merely breaks off may raise no error and still lack
  // its closing boundary.
  out.finished = parser.finished();
  out.error = parser.error();
  return out;
}

// One part with its opening boundary. The closing "--XyZ--" is left to the caller, so that a test
// can leave it out.
std::string part(const std::string& headers, const std::string& content) {
  return "--XyZ\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}

TEST(Multipart, StreamsPartsWhateverTheFeedSizes) {
  const std::string file(5000, '\x01');
  // Ordinary oddities in one body: text before the first and after the last boundary, a ';' inside
  // a quoted file name, an unquoted name, and content that differs from the boundary only in its
  // last letter. The parser must hand such a near miss back as data.
  const std::string body = "preamble\r\n" +
                           part(
                               "Content-Disposition: form-data; name=\"file\"; "
                               "filename=\"a;b.wav\"\r\nContent-Type: audio/wav",
                               file + "\r\n--XyX not a boundary") +
                           part("Content-Disposition: form-data; name=note", "hi") +
                           "--XyZ--\r\nepilogue";
  // One byte at a time splits each boundary and header across calls, while body.size() delivers it
  // all in one. The result must not depend on it.
  for (size_t piece : {size_t(1), size_t(3), size_t(64), body.size()}) {
    SCOPED_TRACE(piece);
    const Parsed p = parse_multipart(body, piece);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.finished);
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(p.parts[0].name, "file");
    EXPECT_EQ(p.parts[0].filename, "a;b.wav");
    EXPECT_EQ(p.parts[0].content_type, "audio/wav");
    EXPECT_EQ(p.parts[0].content, file + "\r\n--XyX not a boundary");
    EXPECT_EQ(p.parts[1].name, "note");
    EXPECT_EQ(p.parts[1].content, "hi");
  }
}

TEST(Multipart, RefusesHostileBodies) {
  std::string many;
  // The <= makes one part more than is allowed.
  for (int i = 0; i <= MultipartParser::kMaxParts; ++i) many += part("X: y", "");
  struct Case {
    const char* name;
    std::string body;
  };
  // The first two bodies never reach the end of what they begin, so the parser must give up at its
  // own limit instead of storing without end.
  const Case cases[] = {
      {"no boundary at all", std::string(MultipartParser::kMaxPreamble + 10, 'a')},
      {"huge part header", "--XyZ\r\nX: " + std::string(MultipartParser::kMaxHeaderBlock + 1, 'a')},
      {"header line without colon", "--XyZ\r\nnonsense\r\n\r\ndata\r\n--XyZ--"},
      {"garbage after boundary", "--XyZ!!\r\n\r\n"},
      {"too many parts", many + "--XyZ--"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Parsed p = parse_multipart(k.body, 512);
    EXPECT_FALSE(p.ok);
    EXPECT_FALSE(p.error.empty());
  }
  // The part is well formed but no closing boundary follows. Only finished() tells this upload
  // from a complete one.
  EXPECT_FALSE(parse_multipart(part("X: y", "cut short"), 10).finished);
}

TEST(Multipart, BoundaryComesFromTheContentType) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
  // An empty string is the answer for a missing boundary, another media type and an unusable
  // boundary alike.
  EXPECT_EQ(multipart_boundary("multipart/form-data"), "");
  EXPECT_EQ(multipart_boundary("text/plain; boundary=abc"), "");
  // The multipart standard allows a boundary of at most 70 characters, and this one has 71.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'a')), "");
}

TEST(JsonBodies, AreBoundedInDepthAndSize) {
  auto parse = [](std::string body) {
    Request req;
    req.body = std::move(body);
    return parse_json_body(req);
  };
  std::string many = "[";
  // Together with the "{}" added after the loop this makes kMaxJsonValues + 1 objects, at a depth
  // that is no problem in itself.
  for (size_t i = 0; i < kMaxJsonValues; ++i) many += "{},";
  many += "{}]";
  // Nested exactly to the limit, which must still pass; the "[" and "]" put around it below take
  // it one level too deep.
  const std::string ok_depth = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_NO_THROW(parse(ok_depth));
  // A body of nothing but blanks counts as an empty object, not as a syntax error.
  EXPECT_TRUE(parse("  ").is_object());
  EXPECT_THROW(parse("[" + ok_depth + "]"), BadRequest);
  EXPECT_THROW(parse(many), BadRequest);
  EXPECT_THROW(parse("{\"a\":1} trailing"), BadRequest);
  // The byte ff cannot occur in UTF-8, so the string is refused even though its JSON syntax is
  // fine.
  EXPECT_THROW(parse("{\"a\":\"\xff\"}"), BadRequest);
}

TEST(CompressedBodies, InflateWithinTheirBudgetOnly) {
  EXPECT_EQ(body_coding("GZIP"), BodyCoding::kCompressed);
  EXPECT_EQ(body_coding(""), BodyCoding::kIdentity);
  // Even a supported coding is refused when it is applied twice.
  EXPECT_EQ(body_coding("gzip, gzip"), BodyCoding::kUnsupported);
  EXPECT_EQ(body_coding("br"), BodyCoding::kUnsupported);
  EXPECT_THROW(inflate_body("not compressed", 100), BadRequest);
  // a zlib stream of 1000 letters a
  const std::string zlib_a = {'\x78', '\xda', '\x4b', '\x4c', '\x1c', '\x05',
                              '\xa3', '\x60', '\x14', '\x0c', '\x77', '\x00',
                              '\x00', '\xf9', '\xd8', '\x7a', '\xf8'};
  // The 17 bytes are listed one by one because some are zero and would end a plain string literal.
  // They grow to 1000, so a budget of 1000 just fits and 999 is one too few.
  EXPECT_EQ(inflate_body(zlib_a, 1000), std::string(1000, 'a'));
  EXPECT_THROW(inflate_body(zlib_a, 999), PayloadTooLarge);
  // A stream cut after 8 of its 17 bytes is a bad request, not an oversized one, and must not come
  // back as a shorter body.
  EXPECT_THROW(inflate_body(zlib_a.substr(0, 8), 1000), BadRequest);
}

}  // namespace
}  // namespace quillet
