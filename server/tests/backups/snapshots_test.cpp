// Automatic snapshots: consistent while saves run, the last seven kept, one before a migration.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "backups/snapshots.h"
#include "store/store.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Runs one query on a database file and answers its first column of the first row.
std::string query_one(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // Read-only, so looking at a snapshot neither changes it nor creates a file that is missing; a
  // missing file fails here.
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  std::string out;
  // A failed prepare or a query without rows leaves `out` empty, which fails the callers'
  // comparisons with "ok" or "1".
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  // The statement goes first: `sqlite3_close` refuses to close a connection that still has one
  // open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(Snapshots, TakenWhileSavesRunOpenAndPassIntegrityCheck) {
  TempDir dir;
  Store store(dir.path());
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    // `w` is captured by value because the loop changes it while the threads run. Names such as
    // "w0-0" and "w1-0" therefore stay distinct between writers.
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        Db& db = store.db();
        // One transaction per row, so commits keep landing while the snapshots are being taken.
        Tx tx(db);
        Stmt(db, "INSERT INTO settings (name, value) VALUES (?, ?)")
            .bind(1, "w" + std::to_string(w) + "-" + std::to_string(i))
            .bind(2, std::string(2000, 'x'))
            .run();
        tx.commit();
      }
    });
  }
  std::vector<fs::path> taken;
  for (int i = 0; i < 5; ++i) taken.push_back(take_snapshot(store.db_file(), dir.path() / "backups", "test"));
  // Must come before the joins, since the writers loop until they see it.
  stop = true;
  for (auto& t : writers) t.join();

  // Starts below zero so that a first snapshot without rows still passes; the last check then
  // demands that the final one has some.
  long previous = -1;
  for (const auto& file : taken) {
    EXPECT_EQ(query_one(file, "PRAGMA integrity_check"), "ok") << file;
    const long rows = std::stol(query_one(file, "SELECT count(*) FROM settings"));
    // Rows are only ever inserted and the snapshots were taken one after another, so the count may
    // stay equal but not fall.
    EXPECT_GE(rows, previous) << "a later snapshot holds fewer rows";
    previous = rows;
  }
  EXPECT_GT(previous, 0) << "no save ran during the snapshots";
}

TEST(Snapshots, OnlyTheNewestSevenAreKept) {
  TempDir dir;
  Store store(dir.path());
  const fs::path backups = dir.path() / "backups";
  std::vector<fs::path> taken;
  for (int i = 0; i < 9; ++i) {
    taken.push_back(take_snapshot(store.db_file(), backups, "daily"));
    prune_snapshots(backups);
  }
  const auto kept = list_snapshots(backups);
  ASSERT_EQ(kept.size(), kSnapshotsKept);
  // The list runs from oldest to newest. Of the snapshots 0 to 8, pruning drops 0 and 1, leaving 2
  // to 8.
  EXPECT_EQ(kept.front(), taken[2]);
  EXPECT_EQ(kept.back(), taken[8]);
}

TEST(Snapshots, DatabaseOfAnOlderSchemaIsCopiedBeforeMigrating) {
  TempDir dir;
  // The old database has to be in place before the server starts, because opening it is what
  // triggers the migration.
  fs::copy_file(fs::path(QUILLET_TEST_DATA_DIR) / "schema-1.db", dir.path() / "quillet.db");
  TestServer server({.single_user = true, .data_dir = dir.path(), .env = {}});
  auto c = server.client();
  auto stories = body_json(c->get("/api/admin/stories"));
  ASSERT_EQ(stories.size(), 1u);
  EXPECT_EQ(stories[0]["storyName"], "Before takes");

  fs::path before;
  for (const auto& file : list_snapshots(dir.path() / "backups"))
    if (file.filename().string().find("-before-migration-2.db") != std::string::npos) before = file;
  ASSERT_FALSE(before.empty()) << "no snapshot before the migration";
  // The copy still reports schema 1, which shows that it was taken before the migration touched
  // the data.
  EXPECT_EQ(query_one(before, "PRAGMA user_version"), "1");
  EXPECT_EQ(query_one(before, "SELECT story_name FROM stories"), "Before takes");
  EXPECT_EQ(query_one(before, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace quillet::test
