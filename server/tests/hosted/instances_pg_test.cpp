// Several real server instances over one PostgreSQL database and one shared media folder: a job
// run once and answered by every instance, a dead instance's job finished by another, failed
// logins counted across instances, one leader that passes on when it dies, and start-up
// clean-ups that spare what other instances are writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "store/pg/pg_connection.h"
#include "support/jobs.h"
#include "support/pg_database.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using test::body_json;
using test::json;
using test::PgDatabase;
using test::ServerOptions;
using test::TempDir;
using test::TestServer;
namespace fs = std::filesystem;

const fs::path kStandin = fs::path(QUILLET_TEST_DATA_DIR) / ".." / "standins" / "whisper-cli";
const fs::path kTone = fs::path(QUILLET_TEST_DATA_DIR) / "tone.wav";
constexpr const char* kSpoken = "We moved to the coast the summer I turned nine.";
// This must equal the key the server locks with; with any other value leaders() finds no holder
// and the leader test fails.
constexpr std::int64_t kLeaderKey = 7166837333865333;

// Instances sharing one database and one media folder; whisper-cli is the stand-in behind a
// wrapper that logs the server process running it, one line per run.
class Instances {
 public:
  // The constructor only prepares the shared files and the environment. No server runs until
  // start() is called, so a test can put files in place between two starts.
  explicit Instances(bool single_user, double whisper_rtf = 0) : single_user_(single_user) {
    const fs::path wrapper = shared_.path() / "whisper-cli";
    std::ofstream(wrapper) << "#!/bin/sh\necho \"$PPID\" >> '" << runs_file().string()
                           << "'\nexec '" << kStandin.string() << "' \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    // The explicit length carries the two NUL bytes and the text after them into the file; a plain
    // C string would end at the first NUL.
    std::ofstream(shared_.path() / "model.bin") << std::string("lmgg\x99\xca\0\0weights", 15);
    // Every instance gets this same map, which is what makes them share the database, the media
    // folder and the run log. The lease of 2 s is short so that a dead instance's job comes free
    // within a test's patience.
    env_ = {{"QUILLET_DATABASE_URL", db_.url()},
            {"QUILLET_MEDIA_DIR", (shared_.path() / "media").string()},
            {"QUILLET_JOB_LEASE_SECONDS", "2"},
            {"WHISPER_BIN", wrapper.string()},
            {"WHISPER_MODEL", (shared_.path() / "model.bin").string()},
            {"QUILLET_STANDIN_TEXT", kSpoken},
            {"QUILLET_STANDIN_RTF", std::to_string(whisper_rtf)}};
  }

  TestServer& start() {
    ServerOptions o;
    o.single_user = single_user_;
    o.env = env_;
    servers_.push_back(std::make_unique<TestServer>(o));
    // The servers are held by pointer, so this reference stays good when a later start() makes the
    // vector grow.
    return *servers_.back();
  }
  TestServer& operator[](size_t i) { return *servers_.at(i); }
  size_t size() const { return servers_.size(); }

  fs::path media() const { return shared_.path() / "media"; }
  fs::path runs_file() const { return shared_.path() / "runs.log"; }
  // The server process ids that ran whisper-cli, one per run.
  std::vector<pid_t> runs() const {
    std::vector<pid_t> pids;
    std::ifstream in(runs_file());
    // Reading stops at the end of the file. Before the first run there is no file, the stream
    // fails at once and the list is empty, which callers take as "not started yet".
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  const std::string& url() const { return db_.url(); }

 private:
  bool single_user_;
  // The database and the folder are declared before servers_ and so are destroyed after it: no
  // server outlives the storage it uses.
  PgDatabase db_;
  TempDir shared_;
  std::map<std::string, std::string> env_;
  std::vector<std::unique_ptr<TestServer>> servers_;
};

json job_status(TestServer& server, const std::string& job) {
  // The client carries no session, so this and start_job() only suit instances in single-user
  // mode.
  auto r = server.client()->get("/api/admin/transcribe/" + job + "/status");
  EXPECT_EQ(r->status, 200) << r->body;
  return body_json(r);
}

std::string start_job(TestServer& server) {
  auto c = server.client();
  const std::string url = test::upload_recording(*c, kTone);
  auto r = c->post("/api/admin/transcribe/start", {{"url", url}});
  EXPECT_EQ(r->status, 200) << r->body;
  // An answer without a jobId gives an empty string, which the callers check before they poll.
  return body_json(r).value("jobId", "");
}

// Polls `server` until the job is done; its final status (null after `limit`).
json wait_done(TestServer& server, const std::string& job, std::chrono::seconds limit = 60s) {
  // The steady clock is not moved by changes of the system time, so the limit holds even if that
  // is set during a run.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each poll also checks for status 200, so an instance that does not know the job fails the
    // test even if a later poll succeeds.
    json st = job_status(server, job);
    if (st.value("done", false)) return st;
    std::this_thread::sleep_for(100ms);
  }
  // The null lets a caller tell a timeout from a final status with is_object().
  return nullptr;
}

// True once `done` holds, tried for up to 2 s (a change notice comes a few milliseconds after its
// commit).
bool soon(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // The condition is tried before the deadline is looked at, so it is tested at least once, and a
  // condition that already holds costs no wait.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// True when the JSON array answered at `path` holds a story named `name`.
bool lists(TestServer::Client& client, const std::string& path, const std::string& name) {
  auto r = client.get(path);
  // No answer, or one other than 200, counts as "not listed", so soon() simply tries again.
  if (!r || r->status != 200) return false;
  for (const auto& story : body_json(r))
    if (story.value("storyName", "") == name) return true;
  return false;
}

TEST(SharedInstances, ASessionAndASaveAreSeenOnEveryInstance) {
  Instances all(false);
  for (int i = 0; i < 3; ++i) all.start();
  auto ana = all[0].client();
  ASSERT_EQ(ana->post("/api/register", {{"username", "ana"}, {"password", "long enough"}})->status, 200);
  std::vector<std::unique_ptr<TestServer::Client>> on;
  for (size_t i = 0; i < all.size(); ++i) {
    on.push_back(all[i].client());
    // Only instance 0 saw the registration; the others get its cookie and have to find the session
    // in the shared database.
    on.back()->cookie = ana->cookie;
    const json session = body_json(on.back()->get("/api/session"));
    EXPECT_TRUE(session.value("loggedIn", false)) << "instance " << i << ": " << session.dump();
    // Both lists are read on every instance before the save, so the checks after it meet instances
    // that have already answered with an empty list.
    EXPECT_FALSE(lists(*on.back(), "/api/stories", "Harbour lights"));  // cached empty
    EXPECT_FALSE(lists(*on.back(), "/api/admin/stories", "Harbour lights"));
  }
  json story = test::story_body("published");
  story["storyName"] = "Harbour lights";
  auto saved = on[1]->post("/api/admin/stories", story);
  ASSERT_EQ(saved->status, 201) << saved->body;
  // The instance that saved gets a single try with no waiting: a writer must see its own save at
  // once. The loop below allows the others up to 2 s.
  EXPECT_TRUE(lists(*on[1], "/api/stories", "Harbour lights")) << "its own instance answered an old list";
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(soon([&] { return lists(*on[i], "/api/stories", "Harbour lights"); }))
        << "instance " << i << " kept an old public list";
    EXPECT_TRUE(soon([&] { return lists(*on[i], "/api/admin/stories", "Harbour lights"); }))
        << "instance " << i << " kept an old list of ana's stories";
  }
  ASSERT_EQ(on[2]->post("/api/logout")->status, 200);
  // The logout gets no grace period either: the first read on each instance must refuse the
  // session. The default of true makes an answer without the field fail.
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_FALSE(body_json(on[i]->get("/api/session")).value("loggedIn", true)) << "instance " << i;
}

TEST(SharedInstances, AJobRunsOnceAndEveryInstanceAnswersItsStatus) {
  Instances all(true);
  for (int i = 0; i < 3; ++i) all.start();
  const std::string job = start_job(all[0]);
  ASSERT_FALSE(job.empty());
  // The job is started on instance 0 and awaited on instance 1, so its progress has to travel
  // through shared state whichever instance runs it.
  const json done = wait_done(all[1], job);
  ASSERT_TRUE(done.is_object()) << "the job never finished";
  EXPECT_EQ(done.value("transcript", ""), kSpoken) << done.dump();
  for (size_t i = 0; i < all.size(); ++i) {
    const json st = job_status(all[i], job);
    EXPECT_TRUE(st.value("done", false)) << "instance " << i << ": " << st.dump();
    EXPECT_EQ(st.value("transcript", ""), kSpoken) << "instance " << i;
  }
  std::this_thread::sleep_for(3s);  // longer than a lease: nobody runs it again
  EXPECT_EQ(all.runs().size(), 1u);
  auto unknown = all[2].client()->get("/api/admin/transcribe/nosuchjob/status");
  EXPECT_EQ(unknown->status, 404);
}

TEST(SharedInstances, ADeadInstancesJobIsFinishedByAnother) {
  Instances all(true, 40);  // the stand-in works 8 s on the 0.2 s tone
  for (int i = 0; i < 3; ++i) all.start();
  const std::string job = start_job(all[0]);
  ASSERT_FALSE(job.empty());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The kill must hit a running job, so the test waits for the wrapper's first log line. The job
  // may be picked up by any instance, not just the one that accepted it, which is why the logged
  // process id is matched below.
  while (all.runs().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(all.runs().size(), 1u) << "no instance started the job";
  const pid_t first = all.runs()[0];
  size_t dead = 0;
  while (dead < all.size() && all[dead].pid() != first) ++dead;
  ASSERT_LT(dead, all.size()) << "the job ran outside the instances";
  all[dead].kill();

  // The next instance in the ring is still alive: with three of them, a dead 2 gives survivor 0.
  const size_t survivor = (dead + 1) % all.size();
  const json done = wait_done(all[survivor], job, 90s);
  ASSERT_TRUE(done.is_object()) << "the job was never taken over";
  EXPECT_EQ(done.value("transcript", ""), kSpoken) << done.dump();
  const auto runs = all.runs();
  // Exactly two runs mean that one survivor took the job over and the other left it alone.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[1], first);
}

TEST(SharedInstances, FailedLoginsCountOnEveryInstance) {
  Instances all(false);
  for (int i = 0; i < 3; ++i) all.start();
  const json wrong = {{"username", "ana"}, {"password", "not her password"}};
  for (int i = 0; i < 5; ++i) {
    // The five attempts go to instances 0, 1, 2, 0, 1, so none sees more than two. The 429 that
    // each gives below can only rest on a common count.
    auto r = all[i % 3].client()->post("/api/login", wrong);
    ASSERT_EQ(r->status, 401) << "attempt " << i << ": " << r->body;
  }
  for (size_t i = 0; i < all.size(); ++i) {
    auto r = all[i].client()->post("/api/login", wrong);
    EXPECT_EQ(r->status, 429) << "instance " << i << ": " << r->body;
    EXPECT_TRUE(r->has_header("Retry-After"));
  }
}

// The server processes (by the instance names "host:pid:random" their sessions show) that hold
// the leader's advisory lock.
std::vector<pid_t> leaders(const std::string& url) {
  pg::Connection conn(url);
  // PostgreSQL shows a bigint advisory key as two halves, the high 32 bits in classid and the low
  // 32 in objid, and the query joins them again: key 4294967301 appears as 1 and 5. The view
  // covers the whole database server, so the filter on datname leaves out locks held in other
  // databases.
  const pg::Result res = conn.query(
      "SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
      " WHERE l.locktype = 'advisory' AND l.granted AND a.datname = current_database()"
      " AND ((l.classid::bigint << 32) | l.objid::bigint) = $1::bigint",
      {kLeaderKey});
  std::vector<pid_t> pids;
  for (int i = 0; i < res.rows(); ++i) {
    const std::string name = res.text(i, 0);
    const auto colon = name.find(':');
    // atol stops at the first character that is no digit, so "host:4711:ab" gives 4711. Without a
    // colon, npos + 1 wraps to 0 and the whole name is parsed, which gives 0 for a name that
    // begins with a letter.
    pids.push_back(static_cast<pid_t>(std::atol(name.c_str() + colon + 1)));
  }
  return pids;
}

// Waits until one instance leads; its process id (0 when nobody led within 10 s).
pid_t one_leader(const std::string& url) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The lock is looked up before the deadline is checked, so at least one look is taken. Finding
  // two holders fails the test but does not end the wait.
  for (;;) {
    const auto now = leaders(url);
    EXPECT_LE(now.size(), 1u) << "two instances lead at once";
    if (now.size() == 1) return now[0];
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(100ms);
  }
}

TEST(SharedInstances, OneLeaderWhichPassesOnWhenItDies) {
  Instances all(true);
  for (int i = 0; i < 3; ++i) all.start();
  std::set<pid_t> alive;
  for (size_t i = 0; i < all.size(); ++i) alive.insert(all[i].pid());
  // Two rounds kill two of the three instances, each time the one that leads, so the last one has
  // to take over without any other left.
  for (int round = 0; round < 2; ++round) {
    const pid_t holder = one_leader(all.url());
    // The 0 that one_leader() gives on a timeout is never in the set, so this also fails when
    // nobody leads.
    ASSERT_TRUE(alive.count(holder)) << "the lead is held by " << holder << ", no live instance";
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].pid() == holder) all[i].kill();
    // Once erased, a killed process can no longer pass as the leader in the next round.
    alive.erase(holder);
  }
  EXPECT_TRUE(alive.count(one_leader(all.url()))) << "the last instance never took the lead";
}

TEST(SharedInstances, ABackupPreparedOnOneInstanceIsDownloadedOnceFromAnother) {
  Instances all(true);
  for (int i = 0; i < 3; ++i) all.start();
  auto writer = all[0].client();
  const std::string url = test::upload_recording(*writer, kTone);
  json story = test::story_body("draft", url);
  story["storyName"] = "Lisbon summers";
  ASSERT_EQ(writer->post("/api/admin/stories", story)->status, 201);
  auto prepared = writer->post("/api/admin/backup");
  ASSERT_EQ(prepared->status, 201) << prepared->body;
  const json plan = body_json(prepared);
  const std::string id = plan.value("id", "");

  auto download = all[1].client()->get("/api/admin/backup/" + id);
  ASSERT_EQ(download->status, 200) << download->body;
  // The size announced by instance 0 must match what instance 1 sends, to the byte.
  EXPECT_EQ(download->body.size(), plan.value("bytes", 0u));
  EXPECT_NE(download->body.find("Lisbon summers"), std::string::npos);
  // Finding the tone's bytes unchanged means that the archive stores the media uncompressed; the
  // search would fail on a compressed one.
  EXPECT_NE(download->body.find(test::read_file(kTone)), std::string::npos) << "the media are missing";
  // The third instance answers 404 because the download from the second used the backup up, and
  // that has to be known everywhere.
  auto again = all[2].client()->get("/api/admin/backup/" + id);
  EXPECT_EQ(again->status, 404) << again->body;
}

TEST(SharedInstances, StartingSparesWhatOtherInstancesAreWriting) {
  Instances all(true);
  // The first instance has to run before the files are written: an ofstream creates no folders, so
  // uploads and takes must already be there.
  all.start();
  const fs::path upload_in_progress = all.media() / "uploads" / ".tmp-another-instance";
  const fs::path take_in_progress = all.media() / "takes" / "another-instance.take";
  std::ofstream(upload_in_progress) << "half an upload";
  std::ofstream(take_in_progress) << "half a take";
  all.start();
  all.start();
  // The pause gives the clean-ups of the two later starts time to act; checked at once, the files
  // might still exist only because nothing had run yet.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(fs::exists(upload_in_progress));
  EXPECT_TRUE(fs::exists(take_in_progress));
}

}  // namespace
}  // namespace quillet
