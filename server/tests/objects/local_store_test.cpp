/*
 * Runs the local folder store through the checks it shares with other stores, then tests what is
 * particular to files: where a key ends up on disk, and which temporary files a sweep removes.
 * Each test gets a fresh folder, with the store one level below it.
 */
#include "objects/local_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "objects/store_contract.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side apart; the remove_all
    // clears what a crashed run may have left under the same name.
    root_ = fs::temp_directory_path() / ("quillet-objects-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "store");
    store_ = std::make_unique<LocalObjectStore>(root_ / "store");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  std::unique_ptr<LocalObjectStore> store_;
  LocalObjectStore& store() { return *store_; }
};

TEST_F(LocalStoreTest, RoundTripAndRanges) { check_round_trip_and_ranges(store()); }
TEST_F(LocalStoreTest, MissingObjects) { check_missing_objects(store()); }
TEST_F(LocalStoreTest, UncommittedWritesLeaveNothing) {
  check_uncommitted_writes_leave_nothing(store(), 3'000'000);
}
TEST_F(LocalStoreTest, BadKeysRefused) { check_bad_keys_refused(store()); }
TEST_F(LocalStoreTest, ListingAndSinkStop) { check_listing_and_sink_stop(store()); }

TEST_F(LocalStoreTest, KeysAreFilesUnderTheRootAndNothingOutsideIsReached) {
  auto& s = store();
  put_object(s, "name.webm", "voice");
  EXPECT_EQ(s.local_file("name.webm"), root_ / "store" / "name.webm");
  // A real file just outside the store, so the throw below cannot be explained by the file being
  // absent.
  std::ofstream(root_ / "outside.txt") << "secret";
  EXPECT_THROW(s.size("../outside.txt"), std::invalid_argument);
  int listed = 0;
  s.list("", [&](const ObjectInfo& o) {
    EXPECT_EQ(o.key, "name.webm");
    ++listed;
  });
  EXPECT_EQ(listed, 1);
}

TEST_F(LocalStoreTest, StaleTemporaryFilesAreRemovedFreshOnesKept) {
  auto& s = store();
  auto fresh = s.put("w/fresh.bin");
  fresh->write("still coming");
  std::ofstream(root_ / "store" / "w" / ".tmp-killed") << "half";
  // Set back two hours, past the one-hour limit of the sweep. The open write is only moments old,
  // so it must survive and still commit.
  fs::last_write_time(root_ / "store" / "w" / ".tmp-killed",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_EQ(s.abort_stale_writes(std::chrono::hours(1)), 1);
  EXPECT_FALSE(fs::exists(root_ / "store" / "w" / ".tmp-killed"));
  fresh->commit();
  EXPECT_TRUE(s.exists("w/fresh.bin"));
}

}  // namespace
}  // namespace quillet::test
