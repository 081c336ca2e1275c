// Child processes for media jobs: argument vectors (never a shell), output read line by line,
// a bounded run time, and death together with the server.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct ProcessOptions {
  std::chrono::milliseconds timeout{std::chrono::minutes(10)};
  // Called with each line the child writes to standard error (without the line end).
  std::function<void(std::string_view)> on_stderr_line;
  // Standard output beyond this many bytes is dropped (the child keeps running).
  size_t max_stdout = 1 << 20;
  // When set and answering true, the child is killed as if it had timed out (asked every 200 ms).
  std::function<bool()> cancelled;
  // Variables ("NAME=value") set in the child's environment, over the server's own.
  std::vector<std::string> env;
};

struct ProcessResult {
  int exit_code = -1;      // exit status, or -1 when the child was killed by a signal
  int signal = 0;          // the signal that ended the child, or 0
  bool timed_out = false;  // the child ran past the timeout and was killed
  std::string out;         // standard output (up to max_stdout)
  std::string last_error;  // last non-empty line of standard error

  bool ok() const { return exit_code == 0 && !timed_out; }
};

// Runs argv[0] (a path) with the given arguments, standard input from /dev/null. The child gets
// SIGKILL when the calling thread's process dies. Throws std::system_error when the program cannot
// be started (for instance when it does not exist or is not executable).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace quillet
