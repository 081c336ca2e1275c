// Failed logins counted across instances on a real PostgreSQL: no failure lost when instances
// count at once, quiet keys start again, success forgets.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "store/pg/pg_migrations.h"
#include "store/pg/pg_throttle.h"
#include "support/pg_database.h"

namespace quillet::pg {
namespace {

using namespace std::chrono_literals;
using test::PgDatabase;

TEST(PgLoginFailures, InstancesCountingAtOnceLoseNoFailure) {
  PgDatabase db;
  Connection setup(db.url());
  // The schema is in place before the threads start, so they compete over counting and not over
  // migrating.
  apply_migrations(setup, hosted_schema());
  std::vector<std::thread> instances;
  for (int i = 0; i < 6; ++i)
    instances.emplace_back([&] {
      Connection conn(db.url());
      // Six threads with 20 failures each must add up to exactly 120. Two instances that both read
      // 7 and both wrote 8 would leave the total short.
      for (int n = 0; n < 20; ++n) record_login_failure(conn, "203.0.113.5", 1800s);
    });
  for (auto& t : instances) t.join();
  const FailureCount count = login_failures(setup, "203.0.113.5");
  EXPECT_EQ(count.failures, 120);
  EXPECT_LT(count.since_last, 60s);
  // An address that differs in its last digit has no failures, so keys are matched whole.
  EXPECT_EQ(login_failures(setup, "203.0.113.6").failures, 0);
}

TEST(PgLoginFailures, QuietKeysStartAgainAndSuccessForgets) {
  PgDatabase db;
  Connection conn(db.url());
  apply_migrations(conn, hosted_schema());
  // The key joins an address and a user name with a newline, so it counts separately from the bare
  // address.
  const std::string pair = "203.0.113.5\nana";
  EXPECT_EQ(record_login_failure(conn, pair, 1s), 1);
  EXPECT_EQ(record_login_failure(conn, pair, 1s), 2);
  // The pause is longer than the 1s window passed to the next call, so that call starts again at 1
  // instead of reaching 3.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(record_login_failure(conn, pair, 1s), 1) << "a quiet key starts again";
  forget_login_failures(conn, pair);
  EXPECT_EQ(login_failures(conn, pair).failures, 0);
  // At pruning, "old" is at least 1.1s old and "new" was just written. The earlier pair is already
  // forgotten, so exactly one key is removed.
  record_login_failure(conn, "old", 1800s);
  std::this_thread::sleep_for(1100ms);
  record_login_failure(conn, "new", 1800s);
  EXPECT_EQ(prune_login_failures(conn, 1s), 1);
  EXPECT_EQ(login_failures(conn, "new").failures, 1);
  // Pasted into the SQL text, this key would empty the table. It must be counted like another key,
  // and "new" must still be there afterwards.
  const std::string hostile = "'; DELETE FROM login_failures; --";
  EXPECT_EQ(record_login_failure(conn, hostile, 1800s), 1);
  EXPECT_EQ(login_failures(conn, "new").failures, 1);
}

}  // namespace
}  // namespace quillet::pg
