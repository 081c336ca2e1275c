/*
 * Runs a program to its end on the calling thread and collects its output. run_process builds the
 * argument and environment arrays before the fork, because the child may not allocate afterwards.
 * A report pipe that closes at exec tells the parent whether the program started: an errno means
 * failure, end of file means success. The parent then polls both output pipes until they close,
 * kills the child on timeout or cancellation, and finally reaps it.
 */
#include "jobs/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace quillet {
namespace {

// A pipe whose two ends close themselves.
struct Pipe {
  int fd[2] = {-1, -1};
  explicit Pipe(int flags = O_CLOEXEC) {
    if (::pipe2(fd, flags) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    // Standard input is closed in the server, so a pipe may get descriptor 0; keep the child's
    // standard descriptors free of pipe ends.
    for (int& f : fd) {
      if (f > 2) continue;
      // Takes the lowest free descriptor from 3 up, so an end that landed on 0 moves out of the
      // standard range.
      int moved = ::fcntl(f, F_DUPFD_CLOEXEC, 3);
      ::close(f);
      f = moved;
      if (f < 0) throw std::system_error(errno, std::generic_category(), "pipe");
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fd[0] >= 0) ::close(fd[0]);
    // The -1 makes a later close a no-op; closing the same number twice could hit a descriptor
    // opened elsewhere meanwhile.
    fd[0] = -1;
  }
  void close_write() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
};

// The server's environment with `extra` ("NAME=value") replacing or adding variables.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  auto overridden = [&](std::string_view entry) {
    // Whole names are compared: an extra "PATH=/opt" replaces "PATH=/bin" but not "PATHS=x".
    const auto eq = entry.find('=');
    return std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
      return e.compare(0, e.find('='), entry.substr(0, eq)) == 0;
    });
  };
  for (char** e = environ; e && *e; ++e) {
    if (!overridden(*e)) out.emplace_back(*e);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(char* const* argv, char* const* envp, int out_fd, int err_fd, int report_fd,
                             pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the server died before prctl took effect
  sigset_t none;  // the server blocks its stop signals; the program gets the default mask
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setpgid(0, 0);
  int null_fd = ::open("/dev/null", O_RDONLY);
  // dup2 clears close-on-exec on the copies, so they survive exec. The null device is opened
  // without that flag because it may itself get descriptor 0, where dup2 changes nothing.
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
    int e = errno;
    (void)!::write(report_fd, &e, sizeof e);
    ::_exit(127);
  }
  // Close every other descriptor (listening sockets, database files); the report pipe moves to
  // descriptor 3 and closes itself at exec.
  if (report_fd != 3 && (::dup2(report_fd, 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0)) {
    ::_exit(127);
  }
  report_fd = 3;
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
    // Fallback for kernels that lack close_range.
    for (int fd = 4; fd < 65536; ++fd) ::close(fd);
  }
  ::execve(argv[0], argv, envp);
  int e = errno;
  (void)!::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

// Splits `buffer` into complete lines, handing each to `on_line`; keeps the unfinished tail.
void take_lines(std::string& buffer, std::string& last_line,
                const std::function<void(std::string_view)>& on_line) {
  // A carriage return also ends a line, so progress output redrawn in place arrives step by step.
  // "a\r\nb" hands out "a" and an empty line and keeps "b". The views point into the buffer and
  // are valid only during the callback.
  size_t start = 0;
  for (size_t nl; (nl = buffer.find_first_of("\r\n", start)) != std::string::npos; start = nl + 1) {
    std::string_view line(buffer.data() + start, nl - start);
    if (line.find_first_not_of(" \t") != std::string_view::npos) last_line = line;
    if (on_line) on_line(line);
  }
  buffer.erase(0, start);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Must outlive the fork, since envp points into these strings.
  const std::vector<std::string> environment = child_environment(options.env);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Pipe out, err, report;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) exec_child(args.data(), envp.data(), out.fd[1], err.fd[1], report.fd[1], parent);

  // While the parent held a write end, its reads would never see end of file.
  out.close_write();
  err.close_write();
  report.close_write();
  int exec_errno = 0;
  // Blocks until the child execs or reports an errno; a failed child is reaped before throwing.
  if (::read(report.fd[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    ::waitpid(pid, nullptr, 0);
    throw std::system_error(exec_errno, std::generic_category(), argv[0]);
  }

  ProcessResult result;
  std::string err_buffer;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  char chunk[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool cancelled = options.cancelled && options.cancelled();
    if ((left.count() <= 0 || cancelled) && !result.timed_out) {
      // Also set on cancellation, and it makes the kill happen once. The negative pid reaches the
      // child's whole process group; the second kill reaches the child even if that group was not
      // created.
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    // With 5000 ms left it waits 200 ms, so cancelled is asked often; with 50 ms left it waits 50.
    int wait_ms =
        result.timed_out ? 1000 : static_cast<int>(std::clamp<long>(left.count(), 0, 200));
    if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll skips negative descriptors, and the loop ends once both are -1.
        fds[i].fd = -1;
        continue;
      }
      if (i == 0) {
        // With a limit of 100 and 90 bytes held, 30 new bytes add 10. The rest is still read, or
        // the child would block on a full pipe.
        size_t room = options.max_stdout - std::min(options.max_stdout, result.out.size());
        result.out.append(chunk, std::min(room, static_cast<size_t>(n)));
      } else {
        err_buffer.append(chunk, static_cast<size_t>(n));
        take_lines(err_buffer, result.last_error, options.on_stderr_line);
      }
    }
  }
  // Forces out a last line that had no line end.
  err_buffer.push_back('\n');
  take_lines(err_buffer, result.last_error, options.on_stderr_line);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace quillet
