// One of three instances is SIGKILLed and started again while people save stories, upload
// recordings and send the parts of takes through nginx, and while it runs a transcription.
// Afterwards every acknowledged write is there with the bytes that were sent, no media row
// names a file that cannot be read, and the dead instance's job was finished by another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/cluster.h"
#include "support/story_bodies.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using Client = TestServer::Client;
using Clock = std::chrono::steady_clock;

const fs::path kStandin = fs::path(QUILLET_TEST_DATA_DIR) / ".." / "standins" / "whisper-cli";
constexpr const char* kSpoken = "The ferry left at dawn.";

// 16-bit mono samples at 16 kHz, `ms` long; `seed` makes each run of them differ.
std::string samples(int ms, int seed) {
  std::string out;
  for (int i = 0; i < 16 * ms; ++i) {
    const auto v = static_cast<int16_t>(((i * 7 + seed * 131) % 200 - 100) * 80);
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  return out;
}

std::string le(uint32_t v, int bytes) {
  std::string out;
  for (int b = 0; b < bytes; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
  return out;
}

// A PCM WAV file (16 kHz, mono, 16-bit) holding `pcm`.
std::string wav_file(const std::string& pcm) {
  const auto n = static_cast<uint32_t>(pcm.size());
  return "RIFF" + le(36 + n, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
         le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(n, 4) + pcm;
}

bool ok(const httplib::Result& r, int status) {
  return r && r->status == status;
}

// What the server acknowledged during the run; every part of it must be there afterwards.
struct Acknowledged {
  struct Story { std::string id, name, recording; };
  struct Take { std::string id, acknowledged, sent, url; };  // url: empty while unfinished
  std::mutex mutex;
  std::vector<Story> stories;
  std::vector<std::pair<std::string, std::string>> uploads;  // url, bytes
  std::vector<Take> takes;
};

struct WriteRun {
  const Cluster& cluster;
  std::string cookie;
  Clock::time_point end;
  Acknowledged acked;

  std::unique_ptr<Client> client() const {
    auto c = cluster.front();
    c->cookie = cookie;
    return c;
  }
  bool running() const { return Clock::now() < end; }
};

void save_story(WriteRun& run, Client& c, const std::string& name, const std::string& recording) {
  json body = story_body("draft", recording);
  body["storyName"] = name;
  auto r = c.post("/api/admin/stories", body);
  if (!ok(r, 201)) return;
  std::lock_guard lock(run.acked.mutex);
  run.acked.stories.push_back({body_json(r)["id"], name, recording});
}

void save_stories(WriteRun& run) {
  auto c = run.client();
  for (int n = 0; run.running(); ++n) save_story(run, *c, "Saved story " + std::to_string(n), "");
}

// Uploads recordings with bytes of their own, each then saved in a story that refers to it.
void upload_recordings(WriteRun& run) {
  auto c = run.client();
  for (int n = 0; run.running(); ++n) {
    const std::string bytes = wav_file(samples(200, n));
    auto r = c->upload("/api/admin/upload", bytes, "take.wav", "audio/wav");
    if (!r || r->status / 100 != 2) continue;
    const std::string url = body_json(r)["url"];
    {
      std::lock_guard lock(run.acked.mutex);
      run.acked.uploads.emplace_back(url, bytes);
    }
    save_story(run, *c, "Recorded story " + std::to_string(n), url);
  }
}

// Finishes take `id` (a repeated finish answers the same upload): its URL, or "" when no
// instance would finish it within 20 s.
std::string finish_take(Client& c, const std::string& id) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto r = c.post("/api/admin/takes/" + id + "/finish");
    if (ok(r, 200)) return body_json(r)["url"];
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return "";
}

// Records takes of six parts each; a take whose part got no answer is left open as it is.
void record_takes(WriteRun& run) {
  auto c = run.client();
  for (int n = 0; run.running(); ++n) {
    auto opened = c->post("/api/admin/takes", {{"format", "wav"}, {"sampleRate", 16000}});
    if (!ok(opened, 201)) continue;
    Acknowledged::Take take{body_json(opened)["id"], "", "", ""};
    bool whole = true;
    for (int part = 0; part < 6 && whole; ++part) {
      const std::string bytes = samples(250, n * 10 + part);
      take.sent = take.acknowledged + bytes;
      whole = ok(c->post_raw("/api/admin/takes/" + take.id + "/chunks/" + std::to_string(part),
                             bytes, "application/octet-stream"), 200);
      if (whole) take.acknowledged = take.sent;
    }
    if (whole) take.url = finish_take(*c, take.id);
    std::lock_guard lock(run.acked.mutex);
    run.acked.takes.push_back(take);
  }
}

// The process that ran the stand-in for the `nth` time (0-based), or -1 before that.
int runner(const fs::path& log, size_t nth) {
  std::ifstream in(log);
  std::string line;
  for (size_t i = 0; std::getline(in, line); ++i)
    if (i == nth) return std::atoi(line.c_str());
  return -1;
}

int instance_of(const Cluster& cluster, int pid) {
  for (int i = 0; i < cluster.size(); ++i)
    if (cluster.pid(i) == pid) return i;
  return -1;
}

void expect_stories_kept(Client& c, const Acknowledged& acked) {
  for (const auto& s : acked.stories) {
    const json story = body_json(c.get("/api/admin/stories/" + s.id));
    ASSERT_TRUE(story.is_object()) << "story " << s.id << " lost";
    EXPECT_EQ(story.value("storyName", ""), s.name) << "story " << s.id << " changed";
    if (!s.recording.empty())
      EXPECT_EQ(story.value(json::json_pointer("/recordings/chapter1/url"), ""), s.recording) << s.id;
  }
}

void expect_uploads_kept(Client& c, const Acknowledged& acked) {
  for (const auto& [url, bytes] : acked.uploads)
    EXPECT_TRUE(c.get(url)->body == bytes) << url << " lost or changed";
  for (const auto& t : acked.takes) {
    if (t.url.empty()) continue;
    const std::string stored = c.get(t.url)->body;
    EXPECT_TRUE(stored.size() > 44 && stored.substr(44) == t.acknowledged) << "take " << t.id;
  }
}

// An open take keeps every acknowledged byte and at most the part in flight, never a piece.
void expect_open_takes_kept(Client& c, const Acknowledged& acked) {
  std::map<std::string, long> kept;
  for (const json& t : body_json(c.get("/api/admin/takes"))) kept[t.value("id", "")] = t.value("bytes", -1L);
  for (const auto& t : acked.takes) {
    if (!t.url.empty()) continue;
    ASSERT_TRUE(kept.count(t.id)) << "open take " << t.id << " lost";
    const auto bytes = static_cast<size_t>(kept[t.id]);
    EXPECT_TRUE(bytes == t.acknowledged.size() || bytes == t.sent.size())
        << bytes << " bytes kept, " << t.acknowledged.size() << " acknowledged";
    const std::string url = finish_take(c, t.id);
    ASSERT_FALSE(url.empty()) << "open take " << t.id << " cannot be finished";
    EXPECT_TRUE(c.get(url)->body.substr(44) == t.sent.substr(0, bytes)) << "take " << t.id;
  }
}

void expect_every_media_row_readable(const Cluster& cluster, Client& c) {
  const auto names = psql_rows(cluster.database_url(), "SELECT name FROM media");
  EXPECT_FALSE(names.empty());
  for (const auto& name : names) {
    auto r = c.get("/uploads/" + name);
    EXPECT_TRUE(r && r->status == 200) << "media row " << name << " has no readable file";
  }
}

TEST(ClusterKill, AnInstanceKilledMidRunLosesNoAcknowledgedWrite) {
  TempDir speech;
  std::ofstream(speech.path() / "model.bin") << std::string("lmgg\x99\xca\0\0w", 9);
  const fs::path runs = speech.path() / "runs.log";
  Cluster cluster({.instances = 3,
                   .env = {{"WHISPER_BIN", kStandin.string()},
                           {"WHISPER_MODEL", (speech.path() / "model.bin").string()},
                           {"QUILLET_STANDIN_LOG", runs.string()},
                           {"QUILLET_STANDIN_TEXT", kSpoken},
                           {"QUILLET_STANDIN_RTF", "4"},
                           {"QUILLET_JOB_LEASE_SECONDS", "3"}}});
  auto admin = cluster.front();
  ASSERT_TRUE(ok(admin->post("/api/register", {{"username", "ana"}, {"password", "secret12"}}), 200));

  // A job of about 8 s of work, and the instance that runs it.
  auto up = admin->upload("/api/admin/upload", wav_file(samples(2000, 1)), "long.wav", "audio/wav");
  ASSERT_TRUE(up && up->status / 100 == 2);
  auto started = admin->post("/api/admin/transcribe/start", {{"url", body_json(up)["url"]}});
  ASSERT_TRUE(ok(started, 200)) << started->body;
  const std::string job = body_json(started)["jobId"];
  for (int i = 0; i < 500 && runner(runs, 0) < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int dead_pid = runner(runs, 0);
  const int victim = instance_of(cluster, dead_pid);
  ASSERT_GE(victim, 0) << "no instance runs the job";

  WriteRun run{cluster, admin->cookie, Clock::now() + std::chrono::seconds(8), {}};
  std::vector<std::thread> writers;
  for (auto* writer : {save_stories, upload_recordings, record_takes}) writers.emplace_back(writer, std::ref(run));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  cluster.kill(victim);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  cluster.restart(victim);
  for (auto& w : writers) w.join();
  ASSERT_GT(run.acked.stories.size(), 10u);
  ASSERT_GT(run.acked.takes.size(), 2u);

  json status = json::object();
  for (int i = 0; i < 1200 && !status.value("done", false); ++i) {
    auto r = admin->get("/api/admin/transcribe/" + job + "/status");
    if (r && r->status == 200 && body_json(r).is_object()) status = body_json(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status.value("transcript", ""), kSpoken) << status.dump();
  const int finisher = runner(runs, 1);
  EXPECT_TRUE(finisher > 0 && finisher != dead_pid) << "the dead instance's job was not run again";

  expect_stories_kept(*admin, run.acked);
  expect_uploads_kept(*admin, run.acked);
  expect_open_takes_kept(*admin, run.acked);
  expect_every_media_row_readable(cluster, *admin);
}

}  // namespace
}  // namespace quillet::test
