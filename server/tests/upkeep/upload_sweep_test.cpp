// The sweep of unused uploads: it removes only uploads that nothing refers to and nobody has used
// for a week, never one that a story (draft included), the logo, a take or a snapshot refers to,
// nor a young one.
#include "upkeep/upload_sweep.h"

#include <gtest/gtest.h>

#include <fstream>

#include "backups/snapshots.h"
#include "store/media_store.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

constexpr const char* kLongAgo = "2020-01-01T00:00:00.000Z";

// The row's age and the file's age are set apart from each other, so a test can make one old and
// leave the other fresh.
void add_upload(Store& store, const std::string& name, bool old_row, bool old_file) {
  const fs::path file = store.uploads_dir() / name;
  // The temporary stream closes at the end of this statement. Were it still open below, its late
  // flush could replace the back-dated write time with the present.
  std::ofstream(file) << "\x89PNG\r\n\x1a\n";
  insert_media(store.db(), name, "photo", "image/png", {8, "", ""});
  if (old_row)
    Stmt(store.db(), "UPDATE media SET created_at = ? WHERE name = ?").bind(1, kLongAgo).bind(2, name).run();
  if (old_file) fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::days(30));
}

// The link to the upload is the story_media row alone, since the document is an empty object. Both
// dates are old, so the story's age cannot be what keeps the upload.
void add_story(Store& store, const std::string& id, const std::string& status,
               const std::string& upload) {
  Stmt(store.db(),
       "INSERT INTO stories (id, owner_name, status, updated_at, created_at, doc) "
       "VALUES (?, 'local', ?, ?, ?, '{}')")
      .bind(1, id).bind(2, status).bind(3, kLongAgo).bind(4, kLongAgo).run();
  Stmt(store.db(), "INSERT INTO story_media (story_id, name) VALUES (?, ?)")
      .bind(1, id).bind(2, upload).run();
}

// Ten uploads go in and eight have one reason each to stay, which leaves unused.png and
// unused2.png as the two removals expected.
TEST(UploadSweep, RemovesOnlyWhatNothingHasUsedForAWeek) {
  TempDir dir;
  Store store(dir.path());
  Db& db = store.db();
  for (const char* name : {"draft.png", "published.png", "logo.png", "take.png", "snapshot.png",
                           "dropped.png", "unused.png", "unused2.png"})
    add_upload(store, name, true, true);
  add_upload(store, "young.png", false, false);
  add_upload(store, "touched.png", true, false);  // old row, file written lately

  // The snapshot is taken while s3 exists and s3 is deleted afterwards, so snapshot.png depends on
  // the snapshot. The other references are added later: if the snapshot held them too, it could
  // keep their uploads and hide a failure to see the live ones.
  add_story(store, "s3", "draft", "snapshot.png");
  take_snapshot(store.db_file(), store.snapshots_dir(), "daily");
  Stmt(db, "DELETE FROM stories WHERE id = 's3'").run();
  add_story(store, "s1", "draft", "draft.png");
  add_story(store, "s2", "published", "published.png");
  // The setting is stored as JSON, quotes included, and holds a path, so the sweep has to find the
  // bare name logo.png inside it.
  Stmt(db, "INSERT INTO settings (name, value) VALUES ('appLogoUrl', '\"/uploads/logo.png\"')").run();
  Stmt(db, "INSERT INTO takes (id, owner_name, format, started_at, updated_at, upload_name) "
           "VALUES ('t1', 'local', 'wav', ?1, ?1, 'take.png')")
      .bind(1, kLongAgo).run();
  touch_media(db, {"dropped.png"}, "2999-01-01T00:00:00.000Z");  // dropped from a story lately
  fs::create_directories(dir.path() / "takes");
  std::ofstream(dir.path() / "takes" / "part.wav") << "RIFF";

  const SweepResult r = sweep_uploads(store, SysClock::now());
  EXPECT_EQ(r.removed, 2u);
  for (const char* kept : {"draft.png", "published.png", "logo.png", "take.png", "snapshot.png",
                           "dropped.png", "young.png", "touched.png"}) {
    EXPECT_TRUE(fs::exists(store.uploads_dir() / kept)) << kept;
    EXPECT_TRUE(media_kind(db, kept)) << kept;
  }
  for (const char* gone : {"unused.png", "unused2.png"}) {
    EXPECT_FALSE(fs::exists(store.uploads_dir() / gone)) << gone;
    EXPECT_FALSE(media_kind(db, gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "takes" / "part.wav"));

  EXPECT_EQ(sweep_uploads(store, SysClock::now()).removed, 0u) << "a second sweep finds nothing";
  // A leftover beside a snapshot, such as "x.db-wal", has the extension ".db-wal" and fails here.
  for (const auto& entry : fs::directory_iterator(store.snapshots_dir()))
    EXPECT_EQ(entry.path().extension(), ".db") << "reading a snapshot left " << entry.path().filename();
  std::ofstream(store.snapshots_dir() / "quillet-99999999T999999-daily.db") << "not a database";
  // Without their stories, draft.png and published.png are old and absent from the readable
  // snapshot, so a count of zero shows that the unreadable one stopped the removal.
  Stmt(db, "DELETE FROM stories").run();
  EXPECT_EQ(sweep_uploads(store, SysClock::now()).removed, 0u)
      << "an unreadable snapshot keeps everything";
}

}  // namespace
}  // namespace quillet::test
