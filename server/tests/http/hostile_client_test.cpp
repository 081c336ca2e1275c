// A hostile client on raw sockets: framing, smuggling, body budgets and encodings, ranges and
// slow connections. Each case checks the answer, whether the connection was closed (a request
// hidden after a refusal never runs) and that the store did not change.
#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>
#include <vector>

#include "support/raw_socket.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// Compresses in a single call, which works because the output buffer is sized for the worst case
// beforehand.
std::string gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  // zlib takes a non-const pointer here but only reads from it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer down to the bytes written; total_out has to be read before the stream is
  // ended.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Cuts the body into pieces, each led by its size in hexadecimal; 8192 bytes start with "2000".
// The last piece may be shorter, an empty body gives only the closing zero chunk, and `piece` must
// be above zero or the loop would not advance.
std::string chunked(const std::string& body, size_t piece) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Each test gets a new server holding one published story, so a count of 1 means that nothing was
// added or deleted.
class HostileClient : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TestServer>();
    client_ = server_->client();
    auto r = client_->post("/api/admin/stories", story_body("published"));
    // A fatal failure here keeps the test body from running without its story.
    ASSERT_EQ(r->status, 201);
    story_ = body_json(r)["id"];
    // Includes its line end, so it can be put straight between other header lines.
    host_ = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  }

  // A complete request that would change the store if it ever ran.
  std::string smuggled() const {
    // If the DELETE ran, stories() would fall from 1 to 0; if either request ran, there would be
    // one more answer to count. The last one asks to close, so the exchange ends even then.
    return "DELETE /api/admin/stories/" + story_ + " HTTP/1.1\r\n" + host_ +
           "Content-Length: 0\r\n\r\n"
           "POST /api/admin/stories HTTP/1.1\r\n" +
           host_ +
           "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  }

  // Gives 0 when the list cannot be read, so a dead server also fails a check that expects a
  // story.
  size_t stories() {
    auto r = client_->get("/api/admin/stories");
    return r && r->status == 200 ? body_json(r).size() : 0;
  }

  std::unique_ptr<TestServer> server_;
  // Declared after the server and so destroyed before it.
  std::unique_ptr<TestServer::Client> client_;
  std::string story_, host_;
};

struct Case {
  const char* name;
  // Called in the loop with the host line and the hidden requests, which depend on the port and
  // story id of the running server.
  std::function<std::string(const std::string& host, const std::string& smuggled)> request;
  int status;
};

// Each case puts the hidden requests behind or inside a request that must be refused. One answer,
// a closed connection and an unchanged store together show that the leftover bytes were not taken
// for new requests.
TEST_F(HostileClient, RefusedOrAmbiguousRequestsCloseAndNothingHiddenRuns) {
  const std::string json = "Content-Type: application/json\r\n";
  const Case cases[] = {
      {"foreign origin",
       [&](auto& h, auto& s) {
         return "POST /api/admin/stories HTTP/1.1\r\n" + h + json +
                "Origin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}" + s;
       },
       403},
      {"foreign host",
       [&](auto&, auto& s) {
         // Here the hidden requests are the declared body. A server that refused on the headers
         // and kept the connection would read that body as the next requests.
         return "POST /api/admin/stories HTTP/1.1\r\nHost: evil.example\r\n" + json +
                "Content-Length: " + std::to_string(s.size()) + "\r\n\r\n" + s;
       },
       421},
      {"two equal content lengths",
       [&](auto& h, auto& s) {
         // Repeated lengths are refused even when they agree.
         return "POST /api/admin/stories HTTP/1.1\r\n" + h + json +
                "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}" + s;
       },
       400},
      {"two different content lengths",
       [&](auto& h, auto& s) {
         // Read with length 2 the hidden DELETE starts right after the body; read with 40 its
         // beginning is swallowed. Two parsers could disagree on that, so neither reading is
         // accepted.
         return "POST /api/admin/stories HTTP/1.1\r\n" + h + json +
                "Content-Length: 2\r\nContent-Length: 40\r\n\r\n{}" + s;
       },
       400},
      {"content length and chunked",
       [&](auto& h, auto& s) {
         // The closing chunk "0\r\n\r\n" is exactly 5 bytes, so both framings end at the same
         // place. The request must be refused for naming both, not because they conflict.
         return "POST /api/admin/stories HTTP/1.1\r\n" + h + json +
                "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + s;
       },
       400},
      {"chunked and content length",
       [&](auto& h, auto& s) {
         // The same pair in the other order, so that the check cannot depend on which header comes
         // first.
         return "POST /api/admin/stories HTTP/1.1\r\n" + h + json +
                "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + s;
       },
       400},
      {"chunked twice",
       [&](auto& h, auto& s) {
         return "POST /api/admin/stories HTTP/1.1\r\n" + h + json +
                "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + s;
       },
       400},
      {"unknown transfer coding",
       [&](auto& h, auto& s) {
         return "POST /api/admin/stories HTTP/1.1\r\n" + h + json +
                "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + s;
       },
       400},
      {"two hosts",
       [&](auto& h, auto& s) { return "GET /api/settings HTTP/1.1\r\n" + h + h + "\r\n" + s; },
       400},
      {"no host", [&](auto&, auto& s) { return "GET /api/settings HTTP/1.1\r\n\r\n" + s; }, 400},
      {"bare line feeds",
       [&](auto& h, auto& s) {
         // The host line loses its CRLF and gets a bare line feed, so no header line of this
         // request ends the proper way.
         return "GET /api/settings HTTP/1.1\n" + h.substr(0, h.size() - 2) + "\n\n" + s;
       },
       400},
      {"body on a route that takes none",
       [&](auto& h, auto& s) {
         // The route has no budget for a body, so any length is too much and the answer is 413
         // rather than 400.
         return "GET /api/settings HTTP/1.1\r\n" + h +
                "Content-Length: " + std::to_string(s.size()) + "\r\n\r\n" + s;
       },
       413},
      {"login body over its budget",
       [&](auto& h, auto& s) {
         // Only the hidden requests follow, far fewer bytes than announced, so the refusal cannot
         // wait for the body.
         return "POST /api/login HTTP/1.1\r\n" + h + json + "Content-Length: 100000000\r\n\r\n" + s;
       },
       413},
      {"multipart login over its budget",
       [&](auto& h, auto& s) {
         // A multipart type must not win a larger budget for a route that takes no uploads; the
         // length is 100 MiB.
         return "POST /api/login HTTP/1.1\r\n" + h +
                "Content-Type: multipart/form-data; boundary=x\r\n"
                "Content-Length: 104857600\r\n\r\n--x\r\n" +
                s;
       },
       413},
      {"chunked login over its budget",
       [&](auto& h, auto& s) {
         // No length is announced, so the server has to count while it reads: eight chunks of 8192
         // bytes and one of 6144 make 71,680.
         return "POST /api/login HTTP/1.1\r\n" + h + json + "Transfer-Encoding: chunked\r\n\r\n" +
                chunked(std::string(70 * 1024, ' '), 8192) + s;
       },
       413},
      {"gzip story inflating past its budget",
       [&](auto& h, auto& s) {
         // 40 MiB of one letter compress to a tiny part of that, so Content-Length looks modest
         // and the budget has to be applied to the inflated bytes.
         const std::string bomb = gzip("{\"x\":\"" + std::string(40 * 1024 * 1024, 'a') + "\"}");
         return "POST /api/admin/stories HTTP/1.1\r\n" + h + json +
                "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                "\r\n\r\n" + bomb + s;
       },
       413},
      {"unknown content coding",
       [&](auto& h, auto& s) {
         return "POST /api/admin/stories HTTP/1.1\r\n" + h + json +
                "Content-Encoding: br\r\nContent-Length: 2\r\n\r\n{}" + s;
       },
       415},
      {"malformed chunk",
       [&](auto& h, auto& s) {
         // "zz" is no hexadecimal number, so the end of this chunk cannot be known and nothing
         // after it can be trusted as a request.
         return "POST /api/admin/stories HTTP/1.1\r\n" + h + json +
                "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n" + s;
       },
       400},
      {"header too large",
       [&](auto& h, auto& s) {
         return "GET /api/settings HTTP/1.1\r\n" + h + "X-Pad: " + std::string(20000, 'a') +
                "\r\n\r\n" + s;
       },
       431},
      {"multipart upload malformed early in a long body",
       [&](auto& h, auto& s) {
         // The body never contains the boundary, and 3 MiB of it are on their way when the error
         // is found. The client must still receive the answer and not just a broken connection.
         const std::string body(3 * 1024 * 1024, 'a');
         return "POST /api/admin/upload HTTP/1.1\r\n" + h +
                "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body + s;
       },
       400},
      {"upload refused before its body",
       [&](auto& h, auto& s) {
         // The content type alone decides this one: it is not multipart, so the body, which holds
         // the hidden requests, is not needed.
         return "POST /api/admin/upload HTTP/1.1\r\n" + h +
                "Content-Type: audio/wav\r\nContent-Length: " + std::to_string(s.size()) +
                "\r\n\r\n" + s;
       },
       415},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string answer = raw_exchange(server_->port(), k.request(host_, smuggled()));
    EXPECT_EQ(raw_status(answer), k.status) << answer.substr(0, 300);
    // The status above is that of the first answer only; this count catches a second one behind
    // it.
    EXPECT_EQ(count_answers(answer), 1u) << "a hidden request ran: " << answer.substr(0, 600);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer.substr(0, 300);
    EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer.substr(0, 300);
    EXPECT_EQ(stories(), 1u);
  }
}

// All three requests go out together and only the last asks to close, so the first two must leave
// the connection open.
TEST_F(HostileClient, PipelinedRequestsEachGetTheirAnswerInOrder) {
  const std::string answer = raw_exchange(
      server_->port(), "GET /api/settings HTTP/1.1\r\n" + host_ + "\r\n" +
                           "POST /api/logout HTTP/1.1\r\n" + host_ +
                           "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n" +
                           "GET /api/session HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n");
  ASSERT_EQ(count_answers(answer), 3u) << answer;
  // Each text occurs in one of the two JSON answers, which lets their positions stand for the
  // order. The logout between them is covered by the count.
  const auto settings = answer.find("\"maxChapters\""), session = answer.find("\"loggedIn\"");
  EXPECT_NE(settings, std::string::npos);
  // Both texts must be found before they are compared: npos is the largest value and would let a
  // missing session pass as the later one.
  EXPECT_NE(session, std::string::npos);
  EXPECT_LT(settings, session);
}

TEST_F(HostileClient, CompressedAndChunkedBodiesWithinTheirBudgetAreAccepted) {
  const std::string body = story_body("draft").dump();
  // The same story in two framings. Pieces of 7 bytes cut through names and values, so the body
  // has to be joined before it is parsed.
  for (const std::string& framing :
       {"Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip(body).size()) +
            "\r\n\r\n" + gzip(body),
        "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 7)}) {
    const std::string answer = raw_exchange(
        server_->port(), "POST /api/admin/stories HTTP/1.1\r\n" + host_ +
                             "Content-Type: application/json\r\nConnection: close\r\n" + framing);
    EXPECT_EQ(raw_status(answer), 201) << answer;
  }
  // The story from SetUp and the two drafts.
  EXPECT_EQ(stories(), 3u);
}

// Asks for two overlapping ranges of a JSON answer and must get the whole of it with a plain 200,
// byte for byte what the ordinary client gets.
TEST_F(HostileClient, JsonAnswersIgnoreRanges) {
  const std::string answer =
      raw_exchange(server_->port(), "GET /api/stories HTTP/1.1\r\n" + host_ +
                                        "Range: bytes=0-100000,0-5\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw_status(answer), 200);
  EXPECT_EQ(answer.find("Content-Range"), std::string::npos);
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, client_->get("/api/stories")->body) << "the answer carries other bytes";
}

TEST_F(HostileClient, FileRangesAreCheckedAndNeverAmplified) {
  // Read from the source directory, to have the expected bytes without asking the server under
  // test.
  const std::string file = read_file(std::filesystem::path(QUILLET_PUBLIC_SRC_DIR) / "common.js");
  const std::string length = std::to_string(file.size());
  std::string overlapping = "bytes=0-";
  // With the first, 2601 ranges that each ask for the whole file, in a header of under 8 KB.
  // Honouring them one by one would send the file 2601 times.
  for (int i = 0; i < 2600; ++i) overlapping += ",0-";
  struct RangeCase {
    std::string range;
    int status;
    std::string content_range;  // "" when none
    std::string body;
  };
  // One range, or several that join into one, gives 206: 0-4 and 3-9 become 0-9. Ranges that stay
  // apart, a reversed one or an unknown unit are ignored and the whole file is sent. A start at or
  // past the end gives 416 with the real length.
  const RangeCase cases[] = {
      {"bytes=10-19", 206, "bytes 10-19/" + length, file.substr(10, 10)},
      {"bytes=-5", 206,
       "bytes " + std::to_string(file.size() - 5) + "-" + std::to_string(file.size() - 1) + "/" +
           length,
       file.substr(file.size() - 5)},
      {"bytes=0-4,3-9", 206, "bytes 0-9/" + length, file.substr(0, 10)},
      {"bytes=" + length + "-", 416, "bytes */" + length, ""},
      {"bytes=" + length + "-" + length + "0", 416, "bytes */" + length, ""},
      {overlapping, 200, "", file},
      {"bytes=0-0,20-30", 200, "", file},
      {"bytes=9-3", 200, "", file},
      {"lines=1-2", 200, "", file},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.range.substr(0, 40));
    const std::string answer =
        raw_exchange(server_->port(), "GET /common.js HTTP/1.1\r\n" + host_ + "Range: " + k.range +
                                          "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(raw_status(answer), k.status);
    EXPECT_EQ(header_of(answer, "Content-Range"), k.content_range);
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    // A 416 carries a JSON error instead of file bytes, so its body is not compared.
    if (k.status == 416)
      EXPECT_NE(body.find("\"error\""), std::string::npos) << body;
    else
      EXPECT_EQ(body, k.body);
  }
}

// Two worker threads face 72 stalled connections. The short header timeout and rate window make
// the cut-off come within seconds.
TEST(SlowClients, IdleAndTricklingConnectionsDoNotStarveOthersAndAreCutOff) {
  TestServer server({.single_user = true,
                     .data_dir = {},
                     .env = {{"QUILLET_HTTP_THREADS", "2"},
                             {"QUILLET_HTTP_HEADER_TIMEOUT", "2"},
                             {"QUILLET_HTTP_RATE_WINDOW", "1"},
                             {"QUILLET_HTTP_MIN_RATE", "1000"}}});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  // The sockets stay open as long as this vector lives, past the normal request below.
  std::vector<RawSocket> slow;
  for (int i = 0; i < 64; ++i) {
    slow.emplace_back(server.port());
    slow.back().send(i % 2 ? "GET /api/settings HTTP/1.1\r\n" : "");  // half a header, or nothing
  }
  std::vector<RawSocket> uploads;
  for (int i = 0; i < 8; ++i) {
    uploads.emplace_back(server.port());
    // One byte of the 100,000 announced, so the header is complete and only the body rate can end
    // these connections.
    uploads.back().send("POST /api/admin/stories HTTP/1.1\r\n" + host +
                        "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
  }
  // Asked while the slow connections are open; if a waiting connection held a thread, two of them
  // would be enough to block this.
  auto c = server.client();
  auto r = c->get("/api/settings");
  ASSERT_TRUE(r) << "a normal client got no answer while slow ones were connected";
  EXPECT_EQ(r->status, 200);
  for (auto& s : slow) EXPECT_TRUE(s.closed_by_server()) << "a slow header was never cut off";
  for (auto& s : uploads) {
    s.send("\"");  // a byte now and then is below the minimum rate
    EXPECT_TRUE(s.closed_by_server()) << "a trickling body was never cut off";
  }
  // None of the unfinished bodies became a story.
  EXPECT_EQ(body_json(c->get("/api/admin/stories")).size(), 0u);
}

// A 16 kHz mono 16-bit WAV recording of `seconds` seconds of silence.
std::string silent_wav(uint32_t seconds) {
  // 16000 samples of 2 bytes for each second. The 32-bit sizes hold up to 134,217 seconds; beyond
  // that they would wrap.
  const uint32_t data = seconds * 32000;
  std::string w = "RIFF";
  auto u32 = [&w](uint32_t v) {
    // Lowest byte first: the shifts are 0, 8, 16 and 24.
    for (int i = 0; i < 4; ++i) w += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&w](uint16_t v) {
    w += static_cast<char>(v & 0xFF);
    w += static_cast<char>(v >> 8);
  };
  u32(36 + data);
  w += "WAVEfmt ";
  // The comma operator runs these calls from left to right, so the fields are appended in the
  // order the format needs.
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  w += "data";
  u32(data);
  w.append(data, '\0');
  return w;
}

// Four clients ask for a large page and leave it unread, twice as many as there are threads. An
// upload and a further export must still be answered.
TEST(SlowClients, ExportsThatNobodyReadsHoldNoWorker) {
  TestServer server({.single_user = true, .data_dir = {}, .env = {{"QUILLET_HTTP_THREADS", "2"}}});
  auto c = server.client();
  // 750 seconds are 24,000,000 bytes of samples. In base64, which turns 3 bytes into 4, the file
  // takes 32,000,060, in line with the size checked at the end.
  auto up = c->upload("/api/admin/upload", silent_wav(750), "recording.wav", "audio/wav");
  ASSERT_TRUE(up && up->status / 100 == 2) << (up ? up->body : "no answer");
  auto made =
      c->post("/api/admin/stories", story_body("published", body_json(up).value("url", "")));
  const std::string path = "/api/admin/stories/" + body_json(made).value("id", "") + "/export/html";
  std::vector<RawSocket> unread;  // each asks for a 32 MB page and never reads it
  for (int i = 0; i < 4; ++i) {
    // Kept in the vector and never read. The page is far larger than socket buffers usually hold,
    // so the server cannot finish sending it.
    unread.emplace_back(server.port());
    unread.back().send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(server.port()) + "\r\n\r\n");
  }
  auto photo = c->upload("/api/admin/upload-photo", fixture("photo.png"), "photo.png", "image/png");
  ASSERT_TRUE(photo) << "an upload got no answer while exports waited for their readers";
  EXPECT_EQ(photo->status / 100, 2) << photo->body;
  auto page = c->get(path);
  ASSERT_TRUE(page) << "an export got no answer while others waited for their readers";
  EXPECT_EQ(page->status, 200);
  // Matches the announced length against the bytes received, so a page cut short would not pass.
  EXPECT_EQ(std::to_string(page->body.size()), page->get_header_value("Content-Length"));
  EXPECT_GT(page->body.size(), 32'000'000u);
}

}  // namespace
}  // namespace quillet::test
