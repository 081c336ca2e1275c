// Transactions on a real PostgreSQL: rollback, a commit that cannot succeed, serializable
// retries under contention.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store/pg/pg_transaction.h"
#include "support/pg_database.h"

namespace quillet::pg {
namespace {

using test::PgDatabase;

TEST(PgTransaction, RollsBackUnlessCommitted) {
  PgDatabase db;
  Connection conn(db.url());
  conn.exec("CREATE TABLE t (n INTEGER)");
  try {
    // The exception leaves the block before any commit, so the destructor of tx has to undo the
    // insert of 1.
    Transaction tx(conn);
    conn.query("INSERT INTO t VALUES ($1)", {1});
    throw std::runtime_error("the request failed");
  } catch (const std::runtime_error&) {
  }
  {
    // The same connection is used again, which works just when the first transaction was really
    // ended. Of the two rows, the 2 alone remains.
    Transaction tx(conn);
    conn.query("INSERT INTO t VALUES ($1)", {2});
    tx.commit();
  }
  EXPECT_EQ(conn.query("SELECT string_agg(n::text, ',') FROM t").text(0, 0), "2");
}

TEST(PgTransaction, ACommitAfterASwallowedErrorIsNoSuccess) {
  PgDatabase db;
  Connection conn(db.url());
  conn.exec("CREATE TABLE t (n INTEGER PRIMARY KEY)");
  Transaction tx(conn);
  conn.query("INSERT INTO t VALUES (1)");
  // The duplicate key aborts the transaction on the server. PostgreSQL answers a COMMIT in that
  // state with a rollback and no error, so commit() has to notice this itself and throw.
  EXPECT_THROW(conn.query("INSERT INTO t VALUES (1)"), PgError);
  try {
    tx.commit();
    ADD_FAILURE() << "an aborted transaction was reported committed";
  } catch (const PgError& e) {
    EXPECT_EQ(e.sqlstate(), "25P02");
  }
  // This runs on the same connection while tx is still in scope. It would itself fail with 25P02
  // if the failed commit had left the aborted transaction open.
  EXPECT_EQ(conn.query("SELECT count(*) FROM t").int64(0, 0), 0);
}

// Read-then-write increments from several connections: each one's read must see every earlier
// write, as SQLite's single writer guarantees; none may be lost.
TEST(PgTransaction, ConcurrentReadThenWriteLosesNothing) {
  PgDatabase db;
  // The temporary connection closes at the end of the statement, before the threads open theirs.
  Connection(db.url()).exec("CREATE TABLE counter (n INTEGER); INSERT INTO counter VALUES (0)");
  constexpr int kThreads = 4, kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      try {
        Connection conn(db.url());
        for (int i = 0; i < kEach; ++i)
          serializable(conn, [](Connection& c) {
            // The sum is made in the client, so two transactions that both read 5 would both write
            // 6. The read belongs inside the callback because a retry must start from a fresh
            // value.
            const auto n = c.prepared("SELECT n FROM counter").int64(0, 0);
            c.prepared("UPDATE counter SET n = $1", {n + 1});
          });
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Four threads with 25 increments each give 100, and a lost update would leave less.
  EXPECT_EQ(Connection(db.url()).query("SELECT n FROM counter").int64(0, 0), kThreads * kEach);
}

TEST(PgTransaction, OtherErrorsAreNotRetried) {
  PgDatabase db;
  Connection conn(db.url());
  int runs = 0;
  // The callback counts its own runs. A missing table would fail the same way on another try, so
  // the error must come out after one run.
  EXPECT_THROW(serializable(conn, [&](Connection& c) {
                 ++runs;
                 c.query("SELECT * FROM missing");
               }),
               PgError);
  EXPECT_EQ(runs, 1);
  // The callback's result is passed through, and the connection still works after the failed
  // transaction before it.
  EXPECT_EQ(serializable(conn, [](Connection& c) { return c.query("SELECT 7").int64(0, 0); }), 7);
}

}  // namespace
}  // namespace quillet::pg
