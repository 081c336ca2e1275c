// Takes whose parts are objects of an S3 store: each acknowledged part is kept, a killed server's
// take finishes on another instance with every acknowledged byte, and the parts go once finished.
#include <gtest/gtest.h>

#include "objects/s3_fixture.h"
#include "objects/s3_store.h"
#include "support/sha256.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

using Client = TestServer::Client;

std::map<std::string, std::string> s3_env(const S3Settings& s) {
  return {{"QUILLET_S3_ENDPOINT", s.endpoint}, {"QUILLET_S3_BUCKET", s.bucket},
          {"QUILLET_S3_KEY", s.key},           {"QUILLET_S3_SECRET", s.secret},
          {"QUILLET_S3_REGION", s.region},     {"QUILLET_S3_TIMEOUT", "5"}};
}

std::string samples(std::size_t bytes, int seed) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return out;
}

std::string sha(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

// The 44-byte header of 16-bit mono PCM at 16 kHz over `n` bytes of samples.
std::string wav_head(std::uint32_t n) {
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  return "RIFF" + le32(36 + n) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) +
         le32(16000) + le32(32000) + std::string("\x02\x00\x10\x00", 4) + "data" + le32(n);
}

int part_count(S3ObjectStore& takes, const std::string& id) {
  int n = 0;
  takes.list(id + "/", [&](const ObjectInfo&) { ++n; });
  return n;
}

TEST(TakesInS3, AcknowledgedPartsSurviveAKilledServerAndFinishElsewhere) {
  const S3Settings settings = test_s3_settings();
  S3ObjectStore takes(std::make_shared<S3Http>(settings), "takes/");
  TempDir data;  // the database both instances share here, as they share PostgreSQL when hosted
  std::string id, acknowledged;
  {
    TestServer first(ServerOptions{.single_user = true, .data_dir = data.path(),
                                   .env = s3_env(settings)});
    auto c = first.client();
    auto r = c->post("/api/admin/takes", {{"format", "wav"}, {"sampleRate", 16000}});
    ASSERT_EQ(r->status, 201) << r->body;
    id = body_json(r)["id"];
    for (int i = 0; i < 4; ++i) {
      const std::string part = samples(96'000, i);
      r = c->post_raw("/api/admin/takes/" + id + "/chunks/" + std::to_string(i), part,
                      "application/octet-stream");
      ASSERT_EQ(r->status, 200) << r->body;
      acknowledged += part;
    }
    EXPECT_EQ(part_count(takes, id), 4);
    first.kill();  // SIGKILL, mid-take
  }
  TestServer second(ServerOptions{.single_user = true, .data_dir = data.path(),
                                  .env = s3_env(settings)});
  auto c = second.client();
  // The part the page sends again after a lost answer is refused with where to resume.
  auto r = c->post_raw("/api/admin/takes/" + id + "/chunks/3", samples(10, 9),
                       "application/octet-stream");
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(body_json(r)["next"], 4);
  r = c->post("/api/admin/takes/" + id + "/finish");
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string url = body_json(r)["url"];
  r = c->post("/api/admin/takes/" + id + "/finish");  // again: the same upload
  EXPECT_EQ(body_json(r)["url"], url);

  r = c->get(url);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(sha(r->body), sha(wav_head(static_cast<std::uint32_t>(acknowledged.size())) + acknowledged));
  EXPECT_EQ(r->get_header_value("Content-Type"), "audio/wav");
  EXPECT_EQ(part_count(takes, id), 0) << "the parts of a finished take stay";
}

TEST(TakesInS3, DiscardedTakesLeaveNoParts) {
  const S3Settings settings = test_s3_settings();
  S3ObjectStore takes(std::make_shared<S3Http>(settings), "takes/");
  TestServer server(ServerOptions{.single_user = true, .data_dir = {}, .env = s3_env(settings)});
  auto c = server.client();
  auto r = c->post("/api/admin/takes", {{"format", "wav"}, {"sampleRate", 16000}});
  const std::string id = body_json(r)["id"];
  for (int i = 0; i < 2; ++i)
    c->post_raw("/api/admin/takes/" + id + "/chunks/" + std::to_string(i), samples(1000, i),
                "application/octet-stream");
  EXPECT_EQ(part_count(takes, id), 2);
  EXPECT_EQ(c->del("/api/admin/takes/" + id)->status, 200);
  EXPECT_EQ(part_count(takes, id), 0);
}

}  // namespace
}  // namespace quillet::test
