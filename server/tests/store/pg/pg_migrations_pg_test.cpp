// Schema steps on a real PostgreSQL: instances that start together migrate once, a failing step,
// a newer database, and the hosted schema's foreign keys.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store/pg/pg_migrations.h"
#include "support/pg_database.h"

namespace quillet::pg {
namespace {

using test::PgDatabase;

// The second step needs the table made by the first, and neither can be repeated unnoticed: a
// second CREATE TABLE fails, and a second INSERT leaves a duplicate row for the tests to find.
const char* const kSteps[] = {
    "CREATE TABLE steps (n INTEGER); INSERT INTO steps VALUES (1)",
    "INSERT INTO steps VALUES (2)",
};

TEST(PgMigrations, InstancesStartingTogetherMigrateOnce) {
  PgDatabase db;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      try {
        // Each thread opens its own connection, as a separate server process would, so the threads
        // meet in the database alone.
        Connection conn(db.url());
        apply_migrations(conn, kSteps);
      } catch (const std::exception& e) {
        // An exception that left the thread function would end the whole test program, so it is
        // counted and reported here instead.
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  Connection conn(db.url());
  // The list shows both that the steps ran and how often: a second step applied twice would read
  // "1,2,2".
  EXPECT_EQ(conn.query("SELECT string_agg(n::text, ',' ORDER BY n) FROM steps").text(0, 0), "1,2");
  EXPECT_EQ(schema_version(conn), 2);
}

TEST(PgMigrations, AFailingStepStopsThereAndTheNextStartGoesOn) {
  PgDatabase db;
  Connection conn(db.url());
  EXPECT_EQ(schema_version(conn), 0);
  // Step 1 is the good one and step 2 fails because 'two' is no integer. The version must then
  // stand at 1, so the finished step is kept.
  const char* const broken[] = {kSteps[0], "INSERT INTO steps VALUES ('two')"};
  EXPECT_THROW(apply_migrations(conn, broken), PgError);
  EXPECT_EQ(schema_version(conn), 1);
  // Going on from version 1 must skip the first step, whose CREATE TABLE would fail on the
  // existing table. Two rows at the end mean one from each step.
  apply_migrations(conn, kSteps);
  EXPECT_EQ(schema_version(conn), 2);
  EXPECT_EQ(conn.query("SELECT count(*) FROM steps").int64(0, 0), 2);
  try {
    // A list of one step meets a database at version 2, which has to be an error rather than a
    // silent start.
    apply_migrations(conn, std::span(kSteps, 1));
    ADD_FAILURE() << "an older server migrated a newer database";
  } catch (const PgError& e) {
    EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
  }
}

// The hosted schema's foreign keys: a story never points at an upload that is gone.
TEST(PgMigrations, HostedSchemaKeepsReferencesWhole) {
  PgDatabase db;
  Connection conn(db.url());
  apply_migrations(conn, hosted_schema());
  apply_migrations(conn, hosted_schema());  // a second start changes nothing
  conn.exec(
      "INSERT INTO media VALUES ('a.png', 'image', 'image/png', 3, 'x', NULL);"
      "INSERT INTO stories (id, owner_name, status, updated_at, created_at, doc) "
      "VALUES ('s1', 'ana', 'draft', 'x', 'x', '{}');"
      "INSERT INTO story_media VALUES ('s1', 'a.png')");
  // The expected SQLSTATE tells the reasons apart: 23503 is a foreign key violation and 23505 a
  // unique violation. The last case shows that user names differing just in case collide.
  const struct {
    const char* sql;
    const char* state;
  } refused[] = {
      {"INSERT INTO story_media VALUES ('s1', 'gone.png')", "23503"},
      {"DELETE FROM media WHERE name = 'a.png'", "23503"},
      {"INSERT INTO story_media VALUES ('nobody', 'a.png')", "23503"},
      {"INSERT INTO recording_words VALUES ('gone.wav', '[]')", "23503"},
      {"INSERT INTO accounts (username, password_hash, created_at) VALUES ('ANA', 'h', 'x'),"
       " ('ana', 'h', 'x')", "23505"},
  };
  for (const auto& c : refused) {
    try {
      conn.exec(c.sql);
      ADD_FAILURE() << "accepted: " << c.sql;
    } catch (const PgError& e) {
      EXPECT_EQ(e.sqlstate(), c.state) << c.sql << ": " << e.what();
    }
  }
  // The story has to go first, because its story_media row blocks the deletion of the upload, as
  // the table above shows. That row disappears along with the story.
  conn.exec("DELETE FROM stories WHERE id = 's1'; DELETE FROM media WHERE name = 'a.png'");
  EXPECT_EQ(conn.query("SELECT count(*) FROM story_media").int64(0, 0), 0);
}

}  // namespace
}  // namespace quillet::pg
