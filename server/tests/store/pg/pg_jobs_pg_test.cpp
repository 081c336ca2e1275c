// Jobs shared by instances on a real PostgreSQL: every job claimed once by many workers, a dead
// worker's job taken over when its lease runs out, a job that kills every worker given up.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/pg/pg_jobs.h"
#include "store/pg/pg_migrations.h"
#include "support/pg_database.h"

namespace quillet::pg {
namespace {

using namespace std::chrono_literals;
using test::PgDatabase;

NewJob job(const std::string& id) { return {id, "transcription", "ana", R"({"upload":"a.wav"})"}; }

TEST(PgJobs, ManyWorkersClaimEachJobOnce) {
  PgDatabase db;
  Connection setup(db.url());
  apply_migrations(setup, hosted_schema());
  constexpr int kJobs = 200;
  for (int i = 0; i < kJobs; ++i) enqueue_job(setup, job("j" + std::to_string(i)));
  std::mutex mutex;
  std::map<std::string, int> claims;
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w)
    workers.emplace_back([&, w] {
      Connection conn(db.url());
      const std::string me = "instance-" + std::to_string(w);
      while (auto claimed = claim_job(conn, "transcription", me, 30s)) {
        {
          std::lock_guard lock(mutex);
          ++claims[claimed->id];
        }
        EXPECT_TRUE(report_job_progress(conn, claimed->id, me, 50, 30s));
        EXPECT_TRUE(finish_job(conn, claimed->id, me, R"({"text":"ok"})"));
      }
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(claims.size(), size_t(kJobs));
  for (const auto& [id, n] : claims) EXPECT_EQ(n, 1) << id;
  EXPECT_EQ(setup.query("SELECT count(*) FROM jobs WHERE state = 'done' AND attempts = 1").int64(0, 0),
            kJobs);
  EXPECT_FALSE(claim_job(setup, "transcription", "late", 30s));
}

TEST(PgJobs, ADeadWorkersJobIsTakenOverAndAnsweredEverywhere) {
  PgDatabase db;
  Connection a(db.url()), b(db.url()), reader(db.url());
  apply_migrations(a, hosted_schema());
  enqueue_job(a, job("j1"));
  EXPECT_EQ(job_status(reader, "j1")->state, "queued");
  const auto first = claim_job(a, "transcription", "a", 200ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->attempt, 1);
  EXPECT_EQ(first->input, R"({"upload":"a.wav"})");
  EXPECT_FALSE(claim_job(b, "transcription", "b", 200ms)) << "a live lease is respected";
  std::this_thread::sleep_for(300ms);  // worker a died: it renews nothing
  const auto second = claim_job(b, "transcription", "b", 30s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->attempt, 2);
  EXPECT_FALSE(report_job_progress(a, "j1", "a", 80, 30s)) << "the old worker learns it lost";
  EXPECT_FALSE(finish_job(a, "j1", "a", "stale"));
  EXPECT_TRUE(report_job_progress(b, "j1", "b", 140, 30s));
  EXPECT_EQ(job_status(reader, "j1")->percent, 100) << "percent is kept within 0-100";
  EXPECT_TRUE(finish_job(b, "j1", "b", R"({"text":"olá"})"));
  const auto status = job_status(reader, "j1");
  EXPECT_EQ(status->state, "done");
  EXPECT_EQ(status->result, R"({"text":"olá"})");
  EXPECT_EQ(status->owner_name, "ana");
  EXPECT_FALSE(fail_job(b, "j1", "b", "late")) << "an ended job stays ended";
  EXPECT_EQ(job_status(reader, "no such job"), std::nullopt);
  EXPECT_EQ(job_status(reader, "j1' OR '1'='1"), std::nullopt);
  EXPECT_EQ(prune_jobs(reader, 3600s), 0);
  EXPECT_EQ(prune_jobs(reader, 0s) + prune_jobs(reader, 0s), 1);
}

TEST(PgJobs, AJobThatOutlivesEveryAttemptFailsForGood) {
  PgDatabase db;
  Connection conn(db.url());
  apply_migrations(conn, hosted_schema());
  enqueue_job(conn, job("poison"));
  EXPECT_THROW(enqueue_job(conn, job("poison")), PgError);
  for (int attempt = 1; attempt <= kMaxJobAttempts; ++attempt) {
    const auto claimed = claim_job(conn, "transcription", "w" + std::to_string(attempt), 50ms);
    ASSERT_TRUE(claimed) << attempt;
    EXPECT_EQ(claimed->attempt, attempt);
    std::this_thread::sleep_for(100ms);  // the worker dies every time
  }
  EXPECT_FALSE(claim_job(conn, "transcription", "next", 50ms));
  const auto status = job_status(conn, "poison");
  EXPECT_EQ(status->state, "failed");
  EXPECT_TRUE(status->error && !status->error->empty());
  enqueue_job(conn, job("fine"));
  const auto claimed = claim_job(conn, "transcription", "w", 30s);
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(fail_job(conn, "fine", "w", "The recording could not be read."));
  EXPECT_EQ(job_status(conn, "fine")->error, "The recording could not be read.");
}

}  // namespace
}  // namespace quillet::pg
