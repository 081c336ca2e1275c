#include "objects/s3_store.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "objects/s3_fixture.h"
#include "objects/store_contract.h"
#include "support/sha256.h"
#include "support/support.h"

namespace quillet::test {
namespace {

// Each test works under its own prefix of the shared bucket.
class S3StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_ = std::make_shared<S3Http>(test_s3_settings());
    prefix_ = "t" + random_id(6) + "/";
    store_ = std::make_unique<S3ObjectStore>(http_, prefix_);
  }
  S3ObjectStore& store() { return *store_; }

  std::string prefix_;
  std::shared_ptr<S3Http> http_;
  std::unique_ptr<S3ObjectStore> store_;
};

TEST_F(S3StoreTest, RoundTripAndRanges) { check_round_trip_and_ranges(store()); }
TEST_F(S3StoreTest, MissingObjects) { check_missing_objects(store()); }
TEST_F(S3StoreTest, UncommittedWritesLeaveNothing) {
  // 12 MiB crosses the 5 MiB part size twice: a multipart upload that the writer aborts.
  check_uncommitted_writes_leave_nothing(store(), 12u << 20);
  EXPECT_EQ(store().abort_stale_writes(std::chrono::seconds(0)), 0);
}
TEST_F(S3StoreTest, BadKeysRefused) { check_bad_keys_refused(store()); }
TEST_F(S3StoreTest, ListingAndSinkStop) { check_listing_and_sink_stop(store()); }

TEST_F(S3StoreTest, MultipartObjectsComeBackWholeAndTheirRangesCrossParts) {
  const std::string bytes = pattern_bytes((11u << 20) + 12345);  // three parts, the last short
  put_object(store(), "big/recording.webm", bytes, 48 * 1024);
  EXPECT_EQ(store().size("big/recording.webm"), bytes.size());
  Sha256 sha;
  store().read("big/recording.webm", 0, std::nullopt, [&](std::string_view piece) {
    sha.update(piece);
    return true;
  });
  Sha256 expected;
  expected.update(bytes);
  EXPECT_EQ(sha.hex(), expected.hex());
  const std::uint64_t across = (5u << 20) - 10;
  EXPECT_EQ(read_range(store(), "big/recording.webm", across, 20), bytes.substr(across, 20));
}

// Parts go up several at a time yet land in order, whatever the number in flight and however
// the writes are cut.
TEST_F(S3StoreTest, PartsSentInParallelComeBackInOrder) {
  const std::string bytes = pattern_bytes((26u << 20) + 777);  // five whole parts and a short one
  Sha256 whole;
  whole.update(bytes);
  const std::string expected = whole.hex();
  struct Case {
    int parallel;
    std::size_t piece;
  };
  for (const Case c : {Case{1, 1u << 20}, Case{3, 96'000}, Case{8, 7u << 20}}) {
    SCOPED_TRACE(c.parallel);
    S3Settings settings = test_s3_settings();
    settings.parallel_parts = c.parallel;
    S3ObjectStore parallel(std::make_shared<S3Http>(settings), prefix_);
    put_object(parallel, "parallel/recording.wav", bytes, c.piece);
    Sha256 sha;
    parallel.read("parallel/recording.wav", 0, std::nullopt, [&](std::string_view piece) {
      sha.update(piece);
      return true;
    });
    EXPECT_EQ(sha.hex(), expected);
    const std::uint64_t across = (15u << 20) - 3;
    EXPECT_EQ(read_range(parallel, "parallel/recording.wav", across, 9), bytes.substr(across, 9));
  }
}

// A part refused while others are in flight ends the write with the store's reason; the write
// is dead and no object appears.
TEST_F(S3StoreTest, AFailedPartEndsTheWholeWrite) {
  auto writer = store().put("failing/recording.wav");
  writer->write(pattern_bytes(10u << 20));  // the upload starts, two parts in flight
  EXPECT_EQ(store().abort_stale_writes(std::chrono::seconds(0)), 1);  // every later part refused
  try {
    for (int i = 0; i < 4; ++i) writer->write(pattern_bytes(5u << 20));
    writer->commit();
    ADD_FAILURE() << "no error";
  } catch (const ObjectError& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchUpload"), std::string::npos) << e.what();
  }
  EXPECT_THROW(writer->write("more"), ObjectError);
  EXPECT_THROW(writer->commit(), ObjectError);
  writer.reset();
  EXPECT_FALSE(store().exists("failing/recording.wav"));
  EXPECT_EQ(store().abort_stale_writes(std::chrono::seconds(0)), 0);
}

// An upload that an instance started and never finished (killed) is not an object, and the
// sweep aborts it once it is old enough.
TEST_F(S3StoreTest, StaleMultipartUploadsAreAbortedAndNeverVisible) {
  const std::string key = "killed/take.wav";
  S3Request start{"POST", "/" + http_->settings().bucket + "/" + prefix_ + key, "uploads="};
  const S3Reply started = http_->send(start);
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_FALSE(store().exists(key));
  EXPECT_EQ(store().abort_stale_writes(std::chrono::hours(1)), 0);  // too young
  EXPECT_EQ(store().abort_stale_writes(std::chrono::seconds(0)), 1);
  EXPECT_EQ(store().abort_stale_writes(std::chrono::seconds(0)), 0);
  EXPECT_FALSE(store().exists(key));
}

// A listening socket that never answers: the request gives up after the stall time.
int silent_listener(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 8);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

TEST_F(S3StoreTest, FailuresNameTheirCauseAndNeverTheSecret) {
  const S3Settings good = test_s3_settings();
  int silent_port = 0;
  const int silent = silent_listener(silent_port);
  struct Case {
    const char* name;
    S3Settings settings;
    const char* expect;
  };
  auto with = [&](auto change) {
    S3Settings s = good;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"wrong secret", with([](S3Settings& s) { s.secret += "x"; }), "SignatureDoesNotMatch"},
      {"unknown key", with([](S3Settings& s) { s.key = "NOSUCHKEY"; }), "InvalidAccessKeyId"},
      {"no such bucket", with([](S3Settings& s) { s.bucket = "no-such-bucket"; }), "NoSuchBucket"},
      {"nobody listening", with([](S3Settings& s) { s.endpoint = "http://127.0.0.1:1"; }),
       "Couldn't connect"},
      {"never answers",
       with([&](S3Settings& s) {
         s.endpoint = "http://127.0.0.1:" + std::to_string(silent_port);
         s.timeout_seconds = 1;
       }),
       "Timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S3ObjectStore broken(std::make_shared<S3Http>(c.settings), "");
    try {
      put_object(broken, "x.bin", "bytes");
      ADD_FAILURE() << "no error";
    } catch (const ObjectError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.expect), std::string::npos) << message;
      EXPECT_EQ(message.find(c.settings.secret), std::string::npos) << message;
    }
    EXPECT_THROW(broken.list("", [](const ObjectInfo&) {}), ObjectError);
  }
  ::close(silent);
}

}  // namespace
}  // namespace quillet::test
