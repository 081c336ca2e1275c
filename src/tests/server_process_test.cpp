/*
 * Checks starting, watching and stopping the server process, with small shell scripts in place of
 * the real server. launch_server returns a handle and a channel; the tests drain the channel to
 * its end to see output lines and the final Terminated event. A handle moved into ServerProcess is
 * what stop acts on. The last tests cover a failed launch and waiting for a port to answer.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Blocks until the channel has nothing more to give, so it returns once the child has ended and
// its events are delivered.
std::vector<ServerEvent> drain(EventChannel& channel) {
  std::vector<ServerEvent> events;
  while (auto event = channel.receive()) events.push_back(std::move(*event));
  return events;
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillet-proc-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream is closed before the file is made executable and returned. Linux refuses
  // to execute a file that is still open for writing.
  fs::path script(const std::string& body) {
    fs::path p = dir_ / "quillet-server";
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  fs::path dir_;
};

// Order holds within one pipe and not between the two, so the outputs are collected apart. The
// last piece has no newline and is still delivered, and Terminated comes after the output of both
// pipes.
TEST_F(ScriptTest, DeliversLinesInOrderPerPipeWithTerminatedLast) {
  auto [handle, channel] = launch_server(
      script("printf 'one\\ntwo\\r\\n'; printf 'warn\\n' >&2; printf 'tail'; exit 3\n"), {});
  auto events = drain(*channel);
  std::vector<std::string> out, err;
  for (const auto& e : events) {
    if (e.kind == ServerEvent::Kind::Stdout) out.push_back(e.text);
    if (e.kind == ServerEvent::Kind::Stderr) err.push_back(e.text);
  }
  EXPECT_EQ(out, (std::vector<std::string>{"one\n", "two\r\n", "tail"}));
  EXPECT_EQ(err, (std::vector<std::string>{"warn\n"}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, ServerEvent::Kind::Terminated);
  EXPECT_EQ(events.back().exit_code, 3);
  ::close(handle.stdin_fd);
}

// PORT is set in the test's own environment first, so the child would see 1, or two PORT lines, if
// the given value were added and did not replace it. Other inherited variables pass through.
TEST_F(ScriptTest, SetsTheNineVariablesOverridingTheInheritedOnes) {
  ::setenv("PORT", "1", 1);
  ::setenv("QUILLET_INHERITED", "kept", 1);
  auto env = server_environment("/data/dir", "/res", 4321);
  auto [handle, channel] = launch_server(script("env\n"), env);
  std::map<std::string, std::string> seen;
  int port_lines = 0;
  for (const auto& e : drain(*channel)) {
    if (e.kind != ServerEvent::Kind::Stdout) continue;
    // Lines arrive with their newline, which is cut off here so that it doesn't become part of the
    // value.
    std::string line = e.text.substr(0, e.text.size() - 1);
    auto eq = line.find('=');
    if (line.starts_with("PORT=")) ++port_lines;
    // Splits at the first equals sign, so a value that contains one stays whole.
    seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::vector<std::pair<std::string, std::string>> expected = {
      {"SINGLE_USER_MODE", "true"},
      {"HOST", "127.0.0.1"},
      {"PORT", "4321"},
      {"DATA_DIR", "/data/dir"},
      {"PUBLIC_DIR", "/res/public"},
      {"NODE_MODULES_DIR", "/res/node_modules"},
      {"WHISPER_BIN", "/res/whisper/whisper-cli"},
      {"WHISPER_MODEL", "/res/whisper/ggml-base.bin"},
      {"FFMPEG_BIN", "/res/ffmpeg/ffmpeg"},
  };
  EXPECT_EQ(env, expected);
  for (const auto& [name, value] : expected) EXPECT_EQ(seen[name], value) << name;
  EXPECT_EQ(seen["QUILLET_INHERITED"], "kept");
  EXPECT_EQ(port_lines, 1);
  ::close(handle.stdin_fd);
}

// Positions 3 and 4 are DATA_DIR and PUBLIC_DIR, in the order that the test above pins down.
TEST_F(ScriptTest, PathsWithInvalidUtf8AreGivenWithReplacementCharacters) {
  auto env = server_environment("/data/\xff", "/r\xfe", 1);
  EXPECT_EQ(env[3].second, "/data/\xef\xbf\xbd");
  EXPECT_EQ(env[4].second, "/r\xef\xbf\xbd/public");
}

TEST_F(ScriptTest, StopKillsOnceAndLaterStopsDoNothing) {
  // exec makes the shell become sleep, so the id in the handle is that of the sleeping process. As
  // a child of the shell, sleep would survive the kill and hold the pipes open, and drain could
  // wait for up to a minute.
  auto [handle, channel] = launch_server(script("exec sleep 60\n"), {});
  // Copied now because the handle is moved into the server below.
  pid_t pid = handle.pid;
  ServerProcess server;
  server.store(std::move(handle));
  server.stop();
  EXPECT_FALSE(server.running());
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: the id no longer names a process of ours
  auto events = drain(*channel);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().signal, SIGKILL);
  server.stop();  // nothing left to stop
}

// Once a child is reaped its id may be given to another process, so stop must not send a signal to
// it.
TEST_F(ScriptTest, StopAfterTheServerEndedByItselfSignalsNothing) {
  auto [handle, channel] = launch_server(script("exit 0\n"), {});
  drain(*channel);  // Terminated has been delivered: the child is reaped
  ServerProcess server;
  server.store(std::move(handle));
  server.stop();
  EXPECT_FALSE(server.running());
}

// The failure has to reach the caller as an exception with the system's error number, and not as a
// child that ends early.
TEST(LaunchServer, MissingExecutableFailsWithTheSystemError) {
  try {
    launch_server("/nonexistent/quillet-server", {});
    FAIL() << "launch succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

TEST(WaitForServer, ReadyAtOnceOrFalseAfterTheTimeout) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which lets the system choose a free one; getsockname
  // then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  std::uint16_t listening = ntohs(addr.sin_port);
  // The kernel completes connections to a listening socket without a call to accept, so one
  // millisecond is enough here.
  EXPECT_TRUE(wait_for_server(listening, std::chrono::milliseconds(1)));
  ::close(sock);

  // Nothing listens on this port, so the wait has to use up its timeout and return false.
  std::uint16_t closed = find_free_port();
  EXPECT_NE(closed, 0);
  EXPECT_FALSE(wait_for_server(closed, std::chrono::milliseconds(400)));
}

}  // namespace
}  // namespace quillet
