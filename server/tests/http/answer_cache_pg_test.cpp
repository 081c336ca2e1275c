// The answer cache over a database shared by instances: an answer is made again after another
// instance's commit (its change notice), at once after this process's own commit, never after a
// rollback alone, and on every request while the listening connection is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "http/answer_cache.h"
#include "store/pg/pg_migrations.h"
#include "store/pg/pg_transaction.h"
#include "support/pg_database.h"
#include "support/test_server.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using test::PgDatabase;
using test::TempDir;

class SharedCache : public ::testing::Test {
 protected:
  SharedCache() : store_(dir_.path()), other_(db_.url()) {
    pg::apply_migrations(other_, pg::hosted_schema());
    cache_.watch_shared(db_.url());
    EXPECT_TRUE(eventually([&] { return listener_pid() != 0; })) << "the cache never listened";
    settle();
  }
  ~SharedCache() override { cache_.stop_watching(); }

  // Reads the cached answer; the number of times it has been made.
  int read() {
    cache_.answer(store_, "public settings", [&](Db&) { return std::to_string(++builds_); });
    return builds_;
  }
  // True once `done` holds, tried for up to 5 s.
  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Reads until the answer is kept (made once and read again); the times it was made by then.
  int settle() {
    int last = read();
    EXPECT_TRUE(eventually([&] {
      const int now = read();
      return std::exchange(last, now) == now;
    }))
        << "answers are never kept";
    return last;
  }
  int listener_pid() {
    const auto res = other_.query(
        "SELECT pid FROM pg_stat_activity WHERE datname = current_database()"
        " AND query LIKE 'LISTEN %' AND pid <> pg_backend_pid()");
    return res.rows() ? static_cast<int>(res.int64(0, 0)) : 0;
  }

  PgDatabase db_;
  TempDir dir_;
  Store store_;
  pg::Connection other_;  // another instance's connection
  AnswerCache cache_;
  int builds_ = 0;
};

TEST_F(SharedCache, AnotherInstancesCommitIsSeenAndARollbackChangesNothing) {
  const int made = read();
  other_.exec("BEGIN");
  other_.query("INSERT INTO settings (name, value) VALUES ('appName', '\"Rolled back\"')");
  other_.exec("ROLLBACK");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(read(), made) << "a rollback made the answer again";

  other_.query("INSERT INTO settings (name, value) VALUES ('appName', '\"Ours\"')");
  EXPECT_TRUE(eventually([&] { return read() == made + 1; })) << "the change notice never came";
  EXPECT_EQ(read(), made + 1);
}

TEST_F(SharedCache, ThisProcesssOwnCommitIsSeenAtOnce) {
  pg::Connection mine(db_.url());
  const int made = read();
  pg::serializable(mine, [](pg::Connection& c) {
    c.query("INSERT INTO settings (name, value) VALUES ('appLogoUrl', '\"\"')");
  });
  EXPECT_EQ(read(), made + 1) << "the answer was served before its commit's notice came back";
}

TEST_F(SharedCache, ALostListenerMakesEveryAnswerAgainUntilItListensAgain) {
  const int made = read();
  const int pid = listener_pid();
  ASSERT_NE(pid, 0);
  other_.query("SELECT pg_terminate_backend($1)", {pid});
  EXPECT_TRUE(eventually([&] { return read() > made; })) << "a lost listener kept old answers";
  ASSERT_TRUE(eventually([&] {
    const int now = listener_pid();
    return now != 0 && now != pid;
  })) << "the cache never listened again";
  settle();
  const int before = read();
  other_.query("INSERT INTO settings (name, value) VALUES ('appName', '\"After\"')");
  EXPECT_TRUE(eventually([&] { return read() > before; })) << "notices stopped after listening again";
}

}  // namespace
}  // namespace quillet
