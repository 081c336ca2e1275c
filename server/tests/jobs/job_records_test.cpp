// Transcription job records: bounded in number, finished ones forgotten when nobody reads them,
// never a running job or one a page is still asking for. On a controlled clock.
#include "jobs/job_records.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using namespace std::chrono_literals;

struct FakeJob {
  JobRecordTimes times;
};

using Records = JobRecords<FakeJob>;
const auto t0 = Records::Clock::time_point{} + 100h;

std::shared_ptr<FakeJob> job() { return std::make_shared<FakeJob>(); }

void finish(const std::shared_ptr<FakeJob>& j, Records::Clock::time_point at) {
  j->times.done = true;
  j->times.finished = at;
}

TEST(JobRecords, FinishedJobsExpireOnlyWhenNobodyReadsThem) {
  Records records;
  auto running = job(), read = job(), unread = job(), polled = job();
  for (auto [id, j] : {std::pair{"running", running}, {"read", read}, {"unread", unread},
                       {"polled", polled}})
    ASSERT_TRUE(records.add(id, j, t0));
  for (auto& j : {read, unread, polled}) finish(j, t0 + 1min);
  ASSERT_TRUE(records.ask("read", t0 + 2min));
  for (int m = 2; m <= 182; m += 30) records.ask("polled", t0 + std::chrono::minutes(m));

  struct Case {
    std::chrono::minutes at;
    const char* id;
    bool kept;
  };
  const Case cases[] = {
      {11min, "read", true},    {13min, "read", false},  // ten minutes after the read
      {50min, "unread", true},  {62min, "unread", false},  // an hour nobody asked
      {3h + 9min, "polled", true},  // asked again and again: ten minutes from the last time
      {24h * 7, "running", true},    // never, while it runs
  };
  for (const auto& k : cases) {
    records.expire(t0 + k.at);
    EXPECT_EQ(records.has(k.id), k.kept) << k.id << " at " << k.at.count() << " min";
  }
}

TEST(JobRecords, FullRecordsMakeRoomOnlyFromIdleFinishedJobs) {
  Records records(Records::Limits{.max_records = 3});
  auto a = job(), b = job(), c = job();
  ASSERT_TRUE(records.add("a", a, t0));
  ASSERT_TRUE(records.add("b", b, t0));
  ASSERT_TRUE(records.add("c", c, t0));
  EXPECT_FALSE(records.add("d", job(), t0 + 5min)) << "three live jobs: no room";

  finish(a, t0 + 1min);
  finish(b, t0 + 2min);
  records.ask("a", t0 + 5min);  // a's page asked just now
  ASSERT_TRUE(records.add("d", job(), t0 + 5min + 30s));
  EXPECT_TRUE(records.ask("a", t0 + 6min)) << "still being polled";
  EXPECT_FALSE(records.ask("b", t0 + 6min)) << "finished and idle: made room";
  EXPECT_TRUE(records.ask("c", t0 + 6min));
  EXPECT_EQ(records.size(), 3u);
}

}  // namespace
}  // namespace quillet
