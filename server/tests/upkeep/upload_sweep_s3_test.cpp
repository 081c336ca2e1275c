// The sweep over a shared S3 store: objects that no row names go once they are a day old (an
// instance died between an object and its row); recorded objects, other keys and a multipart
// upload still in progress stay.
#include "upkeep/upload_sweep.h"

#include <gtest/gtest.h>

#include "objects/s3_fixture.h"
#include "objects/s3_store.h"
#include "store/media_store.h"
#include "support/support.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

using SysClock = std::chrono::system_clock;

void put(ObjectStore& store, const std::string& key) {
  auto w = store.put(key);
  w->write("\x89PNG\r\n\x1a\n");
  w->commit();
}

TEST(UploadSweepInS3, OrphanObjectsGoRecordedAndYoungOnesStay) {
  TempDir dir;
  Store store(dir.path());
  auto http = std::make_shared<S3Http>(test_s3_settings());
  const std::string prefix = "sweep" + random_id(6) + "/";
  S3ObjectStore media(http, prefix);
  put(media, "orphan.png");
  put(media, "recorded.png");
  put(media, "not-an-upload");
  insert_media(store.db(), "recorded.png", "photo", "image/png", {8, "", ""});
  S3Request start("POST", "/" + http->settings().bucket + "/" + prefix + "killed.webm", "uploads=");
  ASSERT_EQ(http->send(start).status, 200);

  // Today nothing is old enough.
  EXPECT_EQ(sweep_uploads(store, media, SysClock::now()).removed, 0u);
  EXPECT_TRUE(media.exists("orphan.png"));

  const SweepResult later = sweep_uploads(store, media, SysClock::now() + std::chrono::days(2));
  EXPECT_EQ(later.removed, 1u);
  EXPECT_FALSE(media.exists("orphan.png"));
  EXPECT_TRUE(media.exists("recorded.png"));
  EXPECT_TRUE(media.exists("not-an-upload"));
  EXPECT_EQ(media.abort_stale_writes(std::chrono::seconds(0)), 1) << "an upload in progress went";
}

}  // namespace
}  // namespace quillet::test
