// The connection's kept statements: reused without leftovers (bindings, open reads), several
// borrows of one text at once, dynamic SQL past the bound, schema changes under a kept statement.
#include <gtest/gtest.h>

#include "store/db.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

struct DbFixture : ::testing::Test {
  TempDir dir;
  Db db{dir.path() / "t.db"};
  void SetUp() override {
    db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
    for (int i = 1; i <= 5; ++i)
      Stmt(db, "INSERT INTO t (k, v) VALUES (?, ?)").bind(1, i).bind(2, "v" + std::to_string(i)).run();
  }
  static bool any_busy(Db& db) {
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s;
         s = sqlite3_next_stmt(db.handle(), s))
      if (sqlite3_stmt_busy(s)) return true;
    return false;
  }
};

TEST_F(DbFixture, KeptStatementComesBackResetAndUnbound) {
  {
    Stmt st(db, "SELECT v FROM t WHERE k = ?1 OR ?1 IS NULL ORDER BY k");
    st.bind(1, 3);
    ASSERT_TRUE(st.step());  // left in the middle of its rows
    EXPECT_EQ(st.text(0), "v3");
  }
  EXPECT_FALSE(any_busy(db)) << "a kept statement must not hold a read open";
  EXPECT_TRUE(sqlite3_get_autocommit(db.handle()));
  Stmt again(db, "SELECT v FROM t WHERE k = ?1 OR ?1 IS NULL ORDER BY k");
  int rows = 0;
  while (again.step()) ++rows;
  EXPECT_EQ(rows, 5) << "the earlier binding must be gone";
}

TEST_F(DbFixture, OneTextBorrowedSeveralTimesAtOnce) {
  const char* sql = "SELECT v FROM t WHERE k = ?";
  Stmt outer(db, sql);
  outer.bind(1, 1);
  ASSERT_TRUE(outer.step());
  {
    Stmt inner(db, sql);
    inner.bind(1, 2);
    ASSERT_TRUE(inner.step());
    EXPECT_EQ(inner.text(0), "v2");
  }
  EXPECT_EQ(outer.text(0), "v1");
  Stmt third(db, sql);
  third.bind(1, 4);
  ASSERT_TRUE(third.step());
  EXPECT_EQ(third.text(0), "v4");
}

TEST_F(DbFixture, DynamicTextsPastTheBoundStillRun) {
  for (size_t i = 0; i < Db::kMaxTexts + 50; ++i) {
    Stmt st(db, "SELECT " + std::to_string(i) + " + k FROM t WHERE k = 1");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), static_cast<std::int64_t>(i) + 1);
  }
  EXPECT_LE(db.kept_texts(), Db::kMaxTexts);
  Stmt st(db, "SELECT count(*) FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.int64(0), 5);
}

TEST_F(DbFixture, FailuresAndSchemaChanges) {
  EXPECT_THROW(Stmt(db, "SELECT nope FROM t"), DbError);
  EXPECT_THROW(Stmt(db, "SELECT nope FROM t"), DbError) << "a failed text is not kept";
  { Stmt(db, "SELECT * FROM t").run(); }
  db.exec("ALTER TABLE t ADD COLUMN w TEXT DEFAULT 'x'");
  Stmt st(db, "SELECT * FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(sqlite3_column_count(st.handle()), 3);
  // A statement that failed in step comes back usable.
  EXPECT_THROW(Stmt(db, "INSERT INTO t (k, v) VALUES (?, 'dup')").bind(1, 1).run(), DbError);
  Stmt(db, "INSERT INTO t (k, v) VALUES (?, 'dup')").bind(1, 99).run();
  EXPECT_EQ(db.changes(), 1);
}

TEST_F(DbFixture, TransactionsOnKeptStatements) {
  {
    Tx tx(db);
    Stmt(db, "DELETE FROM t WHERE k = 1").run();
  }  // rolled back
  {
    Tx tx(db);
    Stmt(db, "DELETE FROM t WHERE k = 2").run();
    tx.commit();
  }
  Stmt st(db, "SELECT group_concat(k) FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "1,3,4,5");
}

}  // namespace
}  // namespace quillet::test
