// Story lists are gzipped for clients that accept gzip, and identical to the plain answer.
#include <gtest/gtest.h>
#include <zlib.h>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// The bytes inside a gzip member; fails the test and answers "" when they do not inflate.
std::string gunzip(const std::string& data) {
  // Zeroed allocator fields make zlib use its own default allocation.
  z_stream z{};
  // Window bits 15 allow the largest window, and the added 16 makes zlib take only the gzip
  // wrapper, so a bare zlib stream fails here.
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    ADD_FAILURE() << "inflateInit2 failed";
    return "";
  }
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  // Z_OK means there may be more to come. Input that stops early ends the loop too, since inflate
  // then answers Z_BUF_ERROR instead of making progress.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  // Bytes left after the end of the member also count as a failure, so a body with anything
  // appended to it does not pass.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  EXPECT_TRUE(whole) << "not one whole gzip member (zlib " << rc << ")";
  return whole ? out : "";
}

// GET `path` with `accept_encoding` (none when empty), as the raw bytes on the wire.
httplib::Result get_raw(TestServer::Client& c, const std::string& path,
                        const std::string& accept_encoding) {
  httplib::Headers headers;
  if (!c.cookie.empty()) headers.emplace("Cookie", c.cookie);
  if (!accept_encoding.empty()) headers.emplace("Accept-Encoding", accept_encoding);
  return c.raw().Get(path, headers);
}

TEST(ListCompression, GzipOnlyWhenAcceptedAndLargeEnough) {
  TestServer server;
  auto c = server.client();
  // With decompression on, the client would hand over inflated bodies, and neither gunzip() nor
  // the Content-Length check would see the bytes that were sent.
  c->raw().set_decompress(false);
  const char* paths[] = {"/api/stories", "/api/admin/stories"};

  // An empty list is too small to gzip, whatever the client accepts.
  for (const char* path : paths) {
    auto r = get_raw(*c, path, "gzip");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "[]") << path;
    EXPECT_FALSE(r->has_header("Content-Encoding")) << path;
  }

  // Twenty stories push both lists over the 1024 bytes asserted below.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(c->post("/api/admin/stories", story_body("published"))->status, 201);

  // Names match in any case and with stray spaces. A refusal of gzip by name beats the wildcard:
  // "gzip;q=0, *" stays plain although "*" alone is gzipped.
  const struct {
    const char* accept_encoding;
    bool gzipped;
  } cases[] = {
      {"gzip", true},
      {"deflate, GZIP", true},
      {" br ;q=1 , gzip ; q=0.5", true},
      {"x-gzip", true},
      {"*", true},
      {"", false},
      {"identity", false},
      {"br, deflate", false},
      {"gzip;q=0", false},
      {"gzip; Q=0.000, deflate", false},
      {"gzip;q=0, *", false},
      {"*;q=0", false},
      {"gzip;q=abc", false},
  };
  for (const char* path : paths) {
    // The uncompressed answer is the reference that each case is compared with, so it is fetched
    // once per path after the stories exist.
    auto plain = get_raw(*c, path, "");
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->status, 200);
    ASSERT_GT(plain->body.size(), 1024u) << path;
    ASSERT_EQ(json::parse(plain->body).size(), 20u) << path;
    for (const auto& t : cases) {
      SCOPED_TRACE(std::string(path) + " Accept-Encoding: \"" + t.accept_encoding + "\"");
      auto r = get_raw(*c, path, t.accept_encoding);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      // Vary is expected on plain answers too, or a cache could give one client's coding to
      // another.
      EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding");
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
      EXPECT_EQ(r->get_header_value("Content-Encoding"), t.gzipped ? "gzip" : "");
      // The length must be that of the bytes sent, which for a gzipped answer is the compressed
      // size.
      EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
      if (t.gzipped) {
        EXPECT_LT(r->body.size(), plain->body.size());
        EXPECT_EQ(gunzip(r->body), plain->body);
      } else {
        EXPECT_EQ(r->body, plain->body);
      }
    }
  }
}

}  // namespace
}  // namespace quillet::test
