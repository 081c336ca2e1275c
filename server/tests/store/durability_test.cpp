// SIGKILL during a burst of saves and uploads: after a restart on the same DATA_DIR every
// acknowledged story and upload is intact and no partial file is left in uploads/.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "support/server_database.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

struct Acknowledged {
  std::mutex lock;
  std::vector<std::pair<std::string, json>> stories;         // id, body sent
  std::vector<std::pair<std::string, std::string>> uploads;  // url, bytes
  std::set<size_t> attempted_sizes;
};

// A WAV file of a size no other call uses.
std::string wav_payload(std::mt19937& rng, size_t size) {
  std::string bytes = fixture("tone.wav").substr(0, 44);
  bytes.reserve(size);
  while (bytes.size() < size) bytes.push_back(static_cast<char>(rng() & 0xff));
  return bytes;
}

void save_until_refused(int port, int worker, Acknowledged& acked, std::atomic<bool>& stop) {
  TestServer::Client c(port);
  c.raw().set_connection_timeout(1, 0);
  std::mt19937 rng(static_cast<unsigned>(worker));
  for (int i = 0; !stop; ++i) {
    const size_t size = 20000 + static_cast<size_t>(worker) * 100000 + static_cast<size_t>(i);
    const std::string bytes = wav_payload(rng, size);
    {
      std::lock_guard<std::mutex> g(acked.lock);
      acked.attempted_sizes.insert(size);
    }
    auto up = c.upload("/api/admin/upload", bytes, "recording.wav", "audio/wav");
    if (!up || up->status != 201) return;
    const std::string url = body_json(up)["url"];
    json body = story_body(i % 2 ? "published" : "draft", url);
    body["storyName"] = "worker " + std::to_string(worker) + " story " + std::to_string(i);
    auto saved = c.post("/api/admin/stories", body);
    std::lock_guard<std::mutex> g(acked.lock);
    acked.uploads.emplace_back(url, bytes);
    if (!saved || saved->status != 201) return;
    acked.stories.emplace_back(body_json(saved)["id"], body);
  }
}

TEST(Durability, AcknowledgedWritesSurviveSigkill) {
  TempDir dir;
  Acknowledged acked;
  {
    TestServer server({.single_user = true, .data_dir = dir.path(), .env = {}});
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back(save_until_refused, server.port(), w, std::ref(acked), std::ref(stop));
    // Kill mid-burst once enough writes were acknowledged (or after 15 s on a slow machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> g(acked.lock);
        if (acked.stories.size() >= 40) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.kill();
    stop = true;
    for (auto& t : workers) t.join();
  }
  ASSERT_GE(acked.stories.size(), 8u) << "the burst saved too little to test anything";

  TestServer server({.single_user = true, .data_dir = dir.path(), .env = {}});
  auto c = server.client();
  for (const auto& [id, body] : acked.stories) {
    const json stored = body_json(c->get("/api/admin/stories/" + id));
    ASSERT_TRUE(stored.is_object()) << id;
    EXPECT_EQ(stored["storyName"], body["storyName"]);
    EXPECT_EQ(stored["recordings"], body["recordings"]);
  }
  for (const auto& [url, bytes] : acked.uploads) {
    auto r = c->get(url);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << url;
    EXPECT_TRUE(r->body == bytes) << url << " differs from what was uploaded";
  }
  // On a shared database the leader removes leftover temporary files later and spares recent
  // ones (another instance may still be writing them): only finished files are checked there.
  const bool shared_database = test_pg_admin_url().has_value();
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "uploads")) {
    const std::string name = entry.path().filename().string();
    if (shared_database && name.rfind(".tmp-", 0) == 0) continue;
    EXPECT_NE(name.rfind(".tmp-", 0), 0u) << "temporary file left: " << name;
    EXPECT_TRUE(acked.attempted_sizes.count(entry.file_size())) << "partial file: " << name;
  }
}

}  // namespace
}  // namespace quillet::test
