/*
 * Checks the layout of a log line and the log file that begins again when it would grow past its
 * limit. The file tests share a fixture that gives them an empty folder, and they read the file
 * back after writes to see what was kept.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillet::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The message goes in unchanged and a newline is added whatever it ends with, so text ending in
// \r\n is followed by an empty line.
TEST(LogLine, FourBracketedUtcFieldsThenMessage) {
  // 2026-03-04 05:06:07 UTC
  sys_seconds when = sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
  struct Case {
    Level level;
    std::string_view message;
    std::string_view expected;
  } cases[] = {
      {Level::Info, "hello", "[2026-03-04][05:06:07][quillet][INFO] hello\n"},
      {Level::Warn, "[server] x\r\n", "[2026-03-04][05:06:07][quillet][WARN] [server] x\r\n\n"},
      {Level::Error, "", "[2026-03-04][05:06:07][quillet][ERROR] \n"},
      {Level::Trace, "t", "[2026-03-04][05:06:07][quillet][TRACE] t\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_line(when, "quillet", c.level, c.message), c.expected);
}

// Used while the log file is still open, so a record has to have reached the system by the time
// write returns.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RestartingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("quillet-log-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "Quillet.log";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, path_;
};

TEST_F(RestartingFileTest, RestartsWhenARecordWouldPassTheLimit) {
  RestartingFile file(path_, 10);
  ASSERT_TRUE(file.write("12345"));
  ASSERT_TRUE(file.write("67890"));  // exactly at the limit: kept
  EXPECT_EQ(read(path_), "1234567890");
  ASSERT_TRUE(file.write("a"));  // would pass it: begun again
  EXPECT_EQ(read(path_), "a");
}

// A record above the limit is not split or refused: abc is dropped, all 25 bytes are written, and
// the next byte starts the file again.
TEST_F(RestartingFileTest, OversizedRecordIsWrittenWholeIntoAnEmptyFile) {
  RestartingFile file(path_, 10);
  ASSERT_TRUE(file.write("abc"));
  std::string big(25, 'x');
  ASSERT_TRUE(file.write(big));
  EXPECT_EQ(read(path_), big);
  ASSERT_TRUE(file.write("y"));
  EXPECT_EQ(read(path_), "y");
}

TEST_F(RestartingFileTest, AppendsToAnExistingFileAndCountsItsSize) {
  // The temporary stream is closed at the end of this statement, so the 19 bytes are on disk
  // before the log opens the file. One more byte makes exactly 20 and is kept; the next one
  // restarts the file.
  std::ofstream(path_) << "0123456789012345678";
  RestartingFile file(path_, 20);
  ASSERT_TRUE(file.write("z"));
  EXPECT_EQ(read(path_), "0123456789012345678z");
  ASSERT_TRUE(file.write("q"));
  EXPECT_EQ(read(path_), "q");
}

}  // namespace
}  // namespace quillet::log
