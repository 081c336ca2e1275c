// Takes in progress: parts appended in order, refusals, finishing into an upload that plays,
// and recovery after the server is killed in the middle of a take.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

using Client = TestServer::Client;

json open_take(Client& c, const json& body) {
  auto r = c.post("/api/admin/takes", body);
  EXPECT_TRUE(r && r->status == 201) << (r ? r->body : "no answer");
  return body_json(r);
}

httplib::Result send_part(Client& c, const std::string& id, int index, const std::string& bytes,
                          const std::string& query = "") {
  return c.post_raw("/api/admin/takes/" + id + "/chunks/" + std::to_string(index) + query, bytes,
                    "application/octet-stream");
}

// 16-bit mono samples of a 440 Hz tone, `ms` long at `rate`.
std::string tone_samples(int ms, int rate, int phase = 0) {
  std::string out;
  for (int i = 0; i < rate * ms / 1000; ++i) {
    const auto v = static_cast<int16_t>(8000 * ((i + phase) % 36 < 18 ? 1 : -1));
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  return out;
}

// The duration ffprobe reads from `bytes`, or a negative number when it cannot read them.
double probe_seconds(const std::string& bytes, const std::string& ext) {
  TempDir dir;
  const fs::path file = dir.path() / ("take." + ext);
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const std::string cmd = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                          file.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[64] = {0};
  const bool read = std::fgets(buf, sizeof buf, p) != nullptr;
  ::pclose(p);
  return read ? std::atof(buf) : -1;
}

std::string finish(Client& c, const std::string& id) {
  auto r = c.post("/api/admin/takes/" + id + "/finish");
  EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  return body_json(r).value("url", "");
}

TEST(Takes, WavPartsBecomeOnePlayableUpload) {
  TestServer server;
  auto c = server.client();
  const json take = open_take(*c, {{"format", "wav"}, {"sampleRate", 16000}, {"chapterKey", "chapter1"}});
  const std::string id = take["id"];
  std::string all;
  for (int i = 0; i < 3; ++i) {
    const std::string part = tone_samples(1000, 16000, i);
    auto r = send_part(*c, id, i, part);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(body_json(r)["next"], i + 1);
    all += part;
  }
  const json listed = body_json(c->get("/api/admin/takes?storyId="));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["durationMs"], 3000);
  EXPECT_EQ(listed[0]["chapterKey"], "chapter1");

  const std::string url = finish(*c, id);
  EXPECT_EQ(finish(*c, id), url) << "a repeated finish answers the same upload";
  const std::string stored = c->get(url)->body;
  EXPECT_EQ(stored.substr(44), all);
  EXPECT_NEAR(probe_seconds(stored, "wav"), 3.0, 0.01);
  EXPECT_TRUE(body_json(c->get("/api/admin/takes")).empty());
  // The finished take is an ordinary upload: a story can refer to it.
  EXPECT_EQ(c->post("/api/admin/stories", story_body("draft", url))->status, 201);
}

TEST(Takes, NativeSlicesAreConcatenated) {
  TestServer server;
  auto c = server.client();
  const std::string webm = fixture("tone.webm");
  const std::string id = open_take(*c, {{"format", "webm"}})["id"];
  const size_t third = webm.size() / 3;
  for (int i = 0; i < 3; ++i) {
    const std::string part = webm.substr(i * third, i == 2 ? std::string::npos : third);
    ASSERT_EQ(send_part(*c, id, i, part, "?durationMs=" + std::to_string(1000 * (i + 1)))->status, 200);
  }
  EXPECT_EQ(body_json(c->get("/api/admin/takes"))[0]["durationMs"], 3000);
  const std::string url = finish(*c, id);
  EXPECT_EQ(c->get(url)->body, webm);
  EXPECT_GT(probe_seconds(c->get(url)->body, "webm"), 0);
}

TEST(Takes, RefusedRequests) {
  TestServer server({.single_user = false, .data_dir = {}, .env = {{"QUILLET_MAX_UPLOAD_MB", "1"}}});
  auto owner = server.client();
  auto other = server.client();
  auto nobody = server.client();
  ASSERT_EQ(owner->post("/api/register", {{"username", "ana"}, {"password", "secret12"}})->status, 200);
  ASSERT_EQ(other->post("/api/register", {{"username", "rui"}, {"password", "secret12"}})->status, 200);
  const std::string story = body_json(owner->post("/api/admin/stories", story_body("draft")))["id"];
  const std::string wav = open_take(*owner, {{"format", "wav"}, {"sampleRate", 16000}, {"storyId", story}})["id"];
  const std::string finished = open_take(*owner, {{"format", "wav"}, {"sampleRate", 16000}})["id"];
  const std::string webm = open_take(*owner, {{"format", "webm"}})["id"];
  ASSERT_EQ(send_part(*owner, wav, 0, tone_samples(100, 16000))->status, 200);
  ASSERT_EQ(send_part(*owner, finished, 0, tone_samples(100, 16000))->status, 200);
  finish(*owner, finished);
  const std::string half_mb(512 * 1024, '\0');

  struct Case {
    const char* what;
    std::function<httplib::Result()> request;
    int status;
  };
  const std::vector<Case> cases = {
      {"part out of order", [&] { return send_part(*owner, wav, 2, "ab"); }, 409},
      {"part sent twice", [&] { return send_part(*owner, wav, 0, "ab"); }, 409},
      {"another account's take", [&] { return send_part(*other, wav, 1, "ab"); }, 403},
      {"without a session", [&] { return send_part(*nobody, wav, 1, "ab"); }, 401},
      {"finished take", [&] { return send_part(*owner, finished, 1, "ab"); }, 409},
      {"unknown take", [&] { return send_part(*owner, "nosuchtake", 0, "ab"); }, 404},
      {"odd number of WAV bytes", [&] { return send_part(*owner, wav, 1, "abc"); }, 400},
      {"empty part", [&] { return send_part(*owner, wav, 1, ""); }, 400},
      {"part over 4 MB", [&] { return send_part(*owner, wav, 1, std::string(4 * 1024 * 1024 + 2, 'a')); }, 413},
      {"first slice not WebM", [&] { return send_part(*owner, webm, 0, "not a recording"); }, 415},
      {"another account's story", [&] { return other->post("/api/admin/takes", {{"format", "webm"}, {"storyId", story}}); }, 403},
      {"unknown format", [&] { return owner->post("/api/admin/takes", {{"format", "exe"}}); }, 400},
      {"WAV without a rate", [&] { return owner->post("/api/admin/takes", {{"format", "wav"}}); }, 400},
      {"finish another's take", [&] { return other->post("/api/admin/takes/" + wav + "/finish"); }, 403},
      {"discard another's take", [&] { return other->del("/api/admin/takes/" + wav); }, 403},
      {"empty take finished", [&] { return owner->post("/api/admin/takes/" + webm + "/finish"); }, 400},
  };
  for (const auto& c : cases) {
    auto r = c.request();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    EXPECT_TRUE(body_json(r).contains("error")) << c.what << ": " << r->body;
  }
  EXPECT_EQ(body_json(send_part(*owner, wav, 5, "ab"))["next"], 1);
  // The limit applies to the take as a whole (1 MB here): the third half-megabyte is refused.
  ASSERT_EQ(send_part(*owner, wav, 1, half_mb)->status, 200);
  auto over = send_part(*owner, wav, 2, half_mb);
  EXPECT_EQ(over->status, 413);
  EXPECT_NE(body_json(over)["error"].get<std::string>().find("1 MB"), std::string::npos);
  EXPECT_TRUE(body_json(other->get("/api/admin/takes")).empty()) << "takes are listed to their owner only";
  EXPECT_EQ(owner->del("/api/admin/takes/" + wav)->status, 200);
  EXPECT_EQ(body_json(owner->get("/api/admin/takes?storyId=" + story)).size(), 0u);
}

TEST(Takes, ServerKilledMidTakeKeepsEveryAcknowledgedPart) {
  TempDir dir;
  std::string id, acknowledged, sent;  // sent: acknowledged plus the part in flight at the kill
  {
    TestServer server({.single_user = true, .data_dir = dir.path(), .env = {}});
    auto c = server.client();
    id = open_take(*c, {{"format", "wav"}, {"sampleRate", 16000}})["id"];
    std::atomic<size_t> acknowledged_bytes{0};
    std::thread sender([&] {
      Client s(server.port());
      for (int i = 0; i < 100000; ++i) {
        const std::string part = tone_samples(500, 16000, i);
        sent = acknowledged + part;
        auto r = send_part(s, id, i, part);
        if (!r || r->status != 200) return;
        acknowledged += part;
        acknowledged_bytes = acknowledged.size();
      }
    });
    while (acknowledged_bytes < 20 * 16000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    server.kill();
    sender.join();
  }
  TestServer server({.single_user = true, .data_dir = dir.path(), .env = {}});
  auto c = server.client();
  const json listed = body_json(c->get("/api/admin/takes"));
  ASSERT_EQ(listed.size(), 1u);
  // Every acknowledged byte is kept; the part in flight at the kill may be kept too (written, its
  // answer lost), but never a piece of it.
  const size_t kept = listed[0]["bytes"];
  EXPECT_TRUE(kept == acknowledged.size() || kept == sent.size())
      << kept << " bytes kept, " << acknowledged.size() << " acknowledged";
  const std::string stored = c->get(finish(*c, id))->body;
  EXPECT_TRUE(stored.substr(44) == sent.substr(0, kept)) << "the recovered take differs from what was sent";
  EXPECT_NEAR(probe_seconds(stored, "wav"), kept / 32000.0, 0.01);
}

}  // namespace
}  // namespace quillet::test
