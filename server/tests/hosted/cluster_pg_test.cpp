// Three instances over one PostgreSQL database behind nginx: whatever instance a request reaches,
// it sees what the others did (sessions, saves, uploads, jobs, failed logins), and starting them
// together migrates the database once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "support/cluster.h"
#include "support/story_bodies.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using Client = TestServer::Client;

// The path climbs out of the test data directory into its sibling folder. The instances run this
// program as their whisper-cli, so the transcript is known beforehand.
const fs::path kStandin = fs::path(QUILLET_TEST_DATA_DIR) / ".." / "standins" / "whisper-cli";
constexpr const char* kSpoken = "Grandfather kept the lighthouse.";

// A model file with ggml's magic (the stand-in checks no more) and the stand-in's run log.
struct SpeechFiles {
  // The length is passed because the literal holds NUL bytes: without it the string would end
  // after the first six of its nine bytes. The stream is a temporary, so the file is closed and
  // complete before an instance can open it.
  SpeechFiles() { std::ofstream(dir.path() / "model.bin") << std::string("lmgg\x99\xca\0\0w", 9); }
  std::map<std::string, std::string> env() const {
    return {{"WHISPER_BIN", kStandin.string()},
            {"WHISPER_MODEL", (dir.path() / "model.bin").string()},
            {"QUILLET_STANDIN_LOG", log().string()},
            {"QUILLET_STANDIN_TEXT", kSpoken},
            {"QUILLET_STANDIN_RTF", "0.5"}};
  }
  fs::path log() const { return dir.path() / "runs.log"; }
  TempDir dir;
};

// The cluster of these cases, with the administrator "ana" registered through nginx.
struct Fixture {
  // The order of these members matters. The cluster's initialiser calls speech.env(), and the
  // client comes from the cluster. Destruction runs backwards, so the instances are gone before
  // the folder with their model and run log is removed.
  SpeechFiles speech;
  Cluster cluster{{.instances = 3, .env = speech.env()}};
  std::unique_ptr<Client> admin = cluster.front();

  Fixture() {
    // A missing answer becomes status 0 and fails the check instead of dereferencing null. It is
    // an EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow.
    auto r = admin->post("/api/register", {{"username", "ana"}, {"password", "secret12"}});
    EXPECT_EQ(r ? r->status : 0, 200) << (r ? r->body : "no answer through nginx");
  }
  // A client of instance `i` that carries the administrator's session.
  std::unique_ptr<Client> as_admin(int i) const {
    // The client never logs in at this instance; it only presents the cookie that nginx's
    // registration answer gave, so whatever it may do there rests on the shared session.
    auto c = cluster.instance(i);
    c->cookie = admin->cookie;
    return c;
  }
};

bool lists_story(Client& c, const std::string& id) {
  for (const json& s : body_json(c.get("/api/stories")))
    if (s.value("id", "") == id) return true;
  return false;
}

// The logout half uses a second account, because the later cases share this fixture and still need
// ana's session.
void session_valid_everywhere(Fixture& f) {
  for (int i = 0; i < f.cluster.size(); ++i) {
    const json s = body_json(f.as_admin(i)->get("/api/session"));
    EXPECT_EQ(s["loggedIn"], true) << "instance " << i;
    EXPECT_EQ(s["username"], "ana") << "instance " << i;
  }
  auto rui = f.cluster.front();
  ASSERT_EQ(rui->post("/api/register", {{"username", "rui"}, {"password", "secret12"}})->status, 200);
  const std::string cookie = rui->cookie;
  auto out = f.cluster.instance(2);
  out->cookie = cookie;
  ASSERT_EQ(out->post("/api/logout")->status, 200);
  // Each client is new and is handed the old cookie again, so a false loggedIn means that the
  // instance refuses the session and not that a client dropped its cookie.
  for (int i = 0; i < f.cluster.size(); ++i) {
    auto c = f.cluster.instance(i);
    c->cookie = cookie;
    EXPECT_EQ(body_json(c->get("/api/session"))["loggedIn"], false) << "instance " << i;
  }
}

void save_seen_everywhere(Fixture& f) {
  // Every instance answers the list once before the save. Without this, an instance that never
  // refreshes a list it has kept would go unnoticed below.
  for (int i = 0; i < f.cluster.size(); ++i) f.cluster.instance(i)->get("/api/stories");  // cached
  auto saved = f.admin->post("/api/admin/stories", story_body("published"));
  ASSERT_EQ(saved->status, 201) << saved->body;
  const std::string id = body_json(saved)["id"];
  for (int i = 0; i < f.cluster.size(); ++i) {
    auto c = f.cluster.instance(i);
    // Lists may lag behind a save and are polled. The read by id on the next line gets one try and
    // has to be right at once.
    EXPECT_TRUE(eventually([&] { return lists_story(*c, id); })) << "instance " << i;
    EXPECT_EQ(body_json(f.as_admin(i)->get("/api/admin/stories/" + id))["storyName"], "The Harbour");
  }
  json edited = story_body("published");
  edited["storyName"] = "The Quay";
  // The edit goes to instance 1 and the removal to instance 2, so changes made on different
  // instances have to reach the others.
  ASSERT_EQ(f.as_admin(1)->put("/api/admin/stories/" + id, edited)->status, 200);
  for (int i = 0; i < f.cluster.size(); ++i)
    EXPECT_EQ(body_json(f.cluster.instance(i)->get("/api/stories/" + id))["storyName"], "The Quay")
        << "instance " << i;
  ASSERT_EQ(f.as_admin(2)->del("/api/admin/stories/" + id)->status, 200);
  for (int i = 0; i < f.cluster.size(); ++i) {
    auto c = f.cluster.instance(i);
    EXPECT_TRUE(eventually([&] { return !lists_story(*c, id); })) << "instance " << i;
    EXPECT_EQ(c->get("/api/stories/" + id)->status, 404) << "instance " << i;
  }
}

void upload_read_elsewhere(Fixture& f) {
  const std::string url = upload_recording(*f.as_admin(0));
  ASSERT_FALSE(url.empty());
  const std::string whole = f.as_admin(0)->get(url)->body;
  // The range asked for below ends at byte 199, so a longer recording keeps it wholly inside the
  // file.
  ASSERT_GT(whole.size(), 200u);
  for (int i = 1; i < f.cluster.size(); ++i) {
    auto c = f.as_admin(i);
    // Comparing inside EXPECT_TRUE keeps gtest from printing two binary bodies when they differ.
    EXPECT_TRUE(c->get(url)->body == whole) << "instance " << i << " answers other bytes";
    // The raw client is given its headers by hand, the cookie included. Both ends of a byte range
    // count, so 100-199 is 100 bytes and matches substr(100, 100).
    auto part = c->raw().Get(url, {{"Cookie", f.admin->cookie}, {"Range", "bytes=100-199"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206) << "instance " << i;
    EXPECT_TRUE(part->body == whole.substr(100, 100)) << "instance " << i << " answers another range";
  }
  EXPECT_TRUE(f.admin->get(url)->body == whole) << "nginx answers other bytes";
}

void job_once_status_everywhere(Fixture& f) {
  const std::string url = upload_recording(*f.admin);
  auto started = f.as_admin(0)->post("/api/admin/transcribe/start", {{"url", url}});
  ASSERT_EQ(started->status, 200) << started->body;
  const std::string job = body_json(started)["jobId"];
  json status = json::object();
  // Polls 0, 1, 2, 3 go to instances 0, 1, 2, 0, so the status is asked of instances that may not
  // be running the job. 1200 pauses of 50 ms give it at least 60 s; the check after the loop
  // catches a job that is still not done.
  for (int poll = 0; poll < 1200 && !status.value("done", false); ++poll) {
    const int i = poll % f.cluster.size();
    auto r = f.as_admin(i)->get("/api/admin/transcribe/" + job + "/status");
    ASSERT_EQ(r->status, 200) << "instance " << i << ": " << r->body;
    status = body_json(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(status.value("done", false), true) << status.dump();
  EXPECT_EQ(status.value("transcript", ""), kSpoken) << status.dump();
  // One line in the log stands for one run. No other case on this fixture starts a transcription,
  // so the count must be exactly 1.
  const auto runs = read_file(f.speech.log());
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << "the job ran more than once:\n" << runs;
}

void throttle_counts_across(Fixture& f) {
  auto stranger = f.cluster.front("127.0.0.2");
  const json wrong = {{"username", "ana"}, {"password", "not-the-password"}};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(stranger->post("/api/login", wrong)->status, 401);
  std::map<std::string, int> per_instance;
  // Five failures were answered 401, so four earlier ones do not yet block a login. With two or
  // more upstreams no instance saw more than four itself, and a 429 below can only come from a
  // count that adds them up.
  for (const auto& r : f.cluster.access_log())
    if (r.uri == "/api/login" && r.status == 401) ++per_instance[r.upstream];
  ASSERT_GE(per_instance.size(), 2u) << "nginx did not spread the failures over the instances";
  for (int i = 0; i < f.cluster.size(); ++i)
    EXPECT_EQ(f.cluster.instance(i, "127.0.0.2")->post("/api/login", wrong)->status, 429)
        << "instance " << i << " did not count the failures on the others";
  // This login has the right password and the same username but another address, so it would fail
  // if the failures were held against the username alone.
  EXPECT_EQ(f.cluster.front("127.0.0.3")->post("/api/login", {{"username", "ana"}, {"password", "secret12"}})->status,
            200) << "the owner from elsewhere was locked out";
}

void migrated_once(Fixture& f) {
  // The instances were started together on an empty database, and all of them came up.
  const auto counts = psql_rows(f.cluster.database_url(),
                                "SELECT count(*), count(DISTINCT version), max(version) FROM schema_migrations");
  ASSERT_EQ(counts.size(), 1u);
  // psql_rows separates the columns with a bar, and n is the first of them. With steps numbered
  // from 1, a clean history of seven reads 7|7|7, a step recorded twice 8|7|7 and a skipped one
  // 6|6|7.
  const std::string n = counts[0].substr(0, counts[0].find('|'));
  EXPECT_EQ(counts[0], n + "|" + n + "|" + n) << "steps applied twice or skipped";
  for (int i = 0; i < f.cluster.size(); ++i)
    EXPECT_EQ(f.cluster.instance(i)->get("/api/settings")->status, 200) << "instance " << i;
}

TEST(Cluster, InstancesShareEverythingARequestCanSee) {
  // All cases run in this order on one cluster and one database, so each must cope with what the
  // earlier ones left behind.
  Fixture f;
  const std::vector<std::pair<const char*, void (*)(Fixture&)>> cases = {
      {"a session is valid on every instance", session_valid_everywhere},
      {"a save is seen in every instance's lists", save_seen_everywhere},
      {"an upload is read and ranged from another instance", upload_read_elsewhere},
      {"a job runs once and every instance answers its status", job_once_status_everywhere},
      {"failed logins count across instances", throttle_counts_across},
      {"instances started together migrate once", migrated_once},
  };
  for (const auto& [name, run] : cases) {
    // The trace puts the case's name into its failures. A failed ASSERT leaves only the case
    // function it stands in, so the cases after it still run.
    SCOPED_TRACE(name);
    run(f);
  }
}

}  // namespace
}  // namespace quillet::test
