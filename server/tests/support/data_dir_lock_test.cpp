// One server per data folder, and an orderly end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/data_dir_lock.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

std::string lock_text(const fs::path& dir) {
  return read_file(dir / ".lock");
}

// Takes each lock through the class itself, in this one process, and checks both the file's text
// and the words of the refusal.
TEST(DataDirLock, TakesFreeAndStaleLocksAndRefusesHeldOnes) {
  const std::string me = std::to_string(::getpid());
  struct Case {
    const char* name;
    const char* left_in_file;  // nullptr: no file
    bool held;                 // another handle holds the lock
    const char* refusal;       // expected message part; nullptr: the lock is taken
  };
  // The text in the file does not decide who owns the folder. A stale pid or garbage is taken over
  // when nobody holds the lock, and a held lock is refused even when its text is unreadable. The
  // text only changes the message, which names a process in the one case and none in the other.
  const Case cases[] = {
      {"missing folder", nullptr, false, nullptr},
      {"stale file of a dead server", "999999999\n", false, nullptr},
      {"stale file with garbage", "\xff\xfe not a pid", false, nullptr},
      {"held, holder named", nullptr, true, "is in use by another quillet-server (process "},
      {"held, unreadable holder", "-12abc", true, "is in use by another quillet-server;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path dir = tmp.path() / "data";
    std::unique_ptr<DataDirLock> holder;
    // The holder lives in the same process as the second attempt, so the lock must conflict
    // between two handles of one process. POSIX fcntl record locks would not.
    if (c.held) holder = std::make_unique<DataDirLock>(dir);  // writes its own pid
    if (c.left_in_file) {
      fs::create_directories(dir);
      // Runs after the holder has written its pid, and so replaces it. Truncating keeps the same
      // file, so the lock stays on it while the text changes.
      std::ofstream(dir / ".lock", std::ios::binary | std::ios::trunc) << c.left_in_file;
    }
    if (!c.refusal) {
      DataDirLock lock(dir);
      // Whatever the file held before, only the new pid and a newline may remain.
      EXPECT_EQ(lock_text(dir), me + "\n");
      continue;
    }
    try {
      DataDirLock second(dir);
      ADD_FAILURE() << "a held folder was locked twice";
    } catch (const DataDirBusy& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(dir.string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    }
  }
}

TEST(DataDirLock, FailsClearlyWhenTheFolderOrFileCannotBeUsed) {
  TempDir tmp;
  const fs::path file = tmp.path() / "a-file";
  std::ofstream(file) << "x";
  // A regular file where the folder should be is an error, not something to replace.
  EXPECT_THROW(DataDirLock{file}, std::runtime_error);
  const fs::path dir = tmp.path() / "data";
  fs::create_directories(dir);
  fs::create_symlink(file, dir / ".lock");  // never followed
  // DataDirBusy has its own handler ahead of std::runtime_error, so a wrong "busy" report cannot
  // be mistaken for the expected failure to open.
  try {
    DataDirLock lock(dir);
    ADD_FAILURE() << "a symbolic link was taken as the lock file";
  } catch (const DataDirBusy&) {
    ADD_FAILURE() << "a link reported as a busy folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos) << e.what();
  }
  // The link's target must keep its content, which shows that no pid was written through the link.
  EXPECT_EQ(read_file(file), "x");
}

struct Ended {
  int status = -1;  // exit status, or 128 + signal; -1 when it had to be killed
  std::string err;
};

// Runs the server binary on `data_dir` until it exits by itself (30 s at most).
Ended run_to_exit(const fs::path& data_dir) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  // Both strings are built before the fork, so the child only has to point at them and allocates
  // nothing before execve.
  const std::string port = "PORT=" + std::to_string(free_port());
  const std::string data = "DATA_DIR=" + data_dir.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    // This is the child's whole environment: nothing set for the test program itself reaches the
    // second server.
    char* env[] = {const_cast<char*>("SINGLE_USER_MODE=true"), const_cast<char*>("HOST=127.0.0.1"),
                   const_cast<char*>(port.c_str()), const_cast<char*>(data.c_str()), nullptr};
    char* argv[] = {const_cast<char*>(QUILLET_SERVER_BIN), nullptr};
    ::execve(QUILLET_SERVER_BIN, argv, env);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Ended out;
  // Reads on a thread of its own so that a talkative server cannot block on a full pipe while the
  // loop below waits. The thread ends at end of file, which needs the parent's write end closed
  // above and the child gone.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.err.append(buf, n);
  });
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // With WNOHANG, waitpid answers 0 while the child runs and its pid once it has ended.
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Joined before the pipe is closed and `out` is returned, because the thread uses both.
  reader.join();
  ::close(pipe_fds[0]);
  // An exit with 3 stays 3, while an end by SIGKILL (9) becomes 137, as a shell reports it.
  if (status != -1) out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

json story_names(TestServer& server) {
  json names = json::array();
  for (const json& s : body_json(server.client()->get("/api/admin/stories")))
    names.push_back(s["storyName"]);
  return names;
}

TEST(DataDirLock, SecondServerOnAFolderIsRefusedAndTheFirstGoesOn) {
  TempDir dir;
  TestServer first({.single_user = true, .data_dir = dir.path(), .env = {}});
  auto c = first.client();
  json body = story_body("draft");
  body["storyName"] = "before";
  ASSERT_EQ(c->post("/api/admin/stories", body)->status, 201);

  Ended second = run_to_exit(dir.path());
  EXPECT_NE(second.status, 0);
  // Checked apart from the line above, because -1 also differs from 0 but means the server had to
  // be killed.
  EXPECT_NE(second.status, -1) << "the second server kept running";
  EXPECT_NE(second.err.find("is in use by another quillet-server (process " +
                            std::to_string(first.pid()) + ")"),
            std::string::npos)
      << second.err;

  // The refused start must not have harmed the first server: it still accepts a story, and both
  // are listed.
  body["storyName"] = "after";
  EXPECT_EQ(c->post("/api/admin/stories", body)->status, 201);
  EXPECT_EQ(story_names(first).size(), 2u);
}

TEST(StopSignals, SigtermEndsTheServerInOrderAndASigkilledOneLeavesNoLock) {
  TempDir dir;
  json body = story_body("published");
  {
    // Each server has its own block, so it is gone before the next one opens the same folder.
    TestServer server({.single_user = true, .data_dir = dir.path(), .env = {}});
    body["storyName"] = "kept through SIGTERM";
    ASSERT_EQ(server.client()->post("/api/admin/stories", body)->status, 201);
    // An orderly end means exit status 0, not death by the signal.
    EXPECT_EQ(server.stop_with(SIGTERM), 0);
  }
  {
    TestServer server({.single_user = true, .data_dir = dir.path(), .env = {}});
    body["storyName"] = "kept through SIGKILL";
    ASSERT_EQ(server.client()->post("/api/admin/stories", body)->status, 201);
    server.kill();  // leaves its lock file behind
  }
  // That this server starts at all shows the lock file left by the killed one does not block the
  // folder; the two names show both stories survived.
  TestServer server({.single_user = true, .data_dir = dir.path(), .env = {}});
  json names = story_names(server);
  EXPECT_EQ(names.size(), 2u) << names;
}

}  // namespace
}  // namespace quillet::test
