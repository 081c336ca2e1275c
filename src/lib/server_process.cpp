/*
 * Runs the server as a child process with piped standard streams and turns its output and its end
 * into a queue of events. launch_server leaves three threads behind: two read the output pipes,
 * and a third reaps the child, waits for both readers, sends Terminated and closes the queue.
 * start_output_forwarder drains that queue on a further thread. Killing and reaping meet in
 * ChildRecord, which the reaping thread shares with the handle kept in ServerProcess. The port
 * helpers hold no state: a port from find_free_port can be passed to server_environment and then
 * polled with wait_for_server.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "line_reader.h"
#include "log.h"
#include "paths.h"

extern char** environ;

namespace quillet {
namespace fs = std::filesystem;
namespace {

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  // -1 stands for no descriptor. A move leaves -1 in the source, so each descriptor has one owner
  // and is closed once; a second close could hit an unrelated file that had been given the same
  // number.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::system_error os_error(int code) {
  return std::system_error(code, std::generic_category());
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool try_connect(std::uint16_t port) {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return false;
  sockaddr_in addr = loopback(port);
  return ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

std::pair<Fd, Fd> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw os_error(errno);
  return {Fd(fds[0]), Fd(fds[1])};
}

// The shell's environment with `extra` applied in order, each replacing a variable of its name.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  // Old entries are erased rather than left beside the new one, because a lookup in a list with
  // duplicates may find the old value. The '=' check keeps longer names apart: setting PORT
  // removes "PORT=80" but leaves "PORTAL=x". When `extra` repeats a name, its last value wins.
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  for (const auto& [name, value] : extra) {
    std::erase_if(out, [&](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    });
    out.push_back(name + "=" + value);
  }
  return out;
}

// Reads `fd` to its end, sending each line as an event of `kind`.
void read_lines(Fd fd, ServerEvent::Kind kind, EventChannel& channel) {
  // A line can be split over two reads, so the reader keeps state between them, and finish() hands
  // over what is left once the pipe ends.
  LineReader reader;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      channel.send({ServerEvent::Kind::ReadError, std::strerror(errno)});
      return;
    }
    // Zero means that every write end is closed, including copies inherited by processes that the
    // server itself started.
    if (n == 0) break;
    for (auto& line : reader.feed(std::string_view(buffer, static_cast<std::size_t>(n))))
      channel.send({kind, std::move(line)});
  }
  for (auto& line : reader.finish()) channel.send({kind, std::move(line)});
}

// What the child of launch_server needs between fork and exec.
struct ChildSetup {
  // Plain numbers borrowed from the Fd objects in launch_server, which stay open across the fork.
  // `parent` is taken before the fork, since the child could not tell afterwards whether getppid()
  // had already changed.
  int stdin_fd, stdout_fd, stderr_fd, report_fd;
  pid_t parent;
};

// Runs in the child between fork and exec: async-signal-safe calls only. The server gets SIGTERM
// when the thread that forked it (the GTK thread, which lives as long as the shell) ends, however
// it ends; a shell already gone by then is caught by comparing the parent. An exec failure is
// reported as errno on `report_fd`, which otherwise closes at exec.
[[noreturn]] void exec_child(const ChildSetup& setup, const char* path, char* const* argv,
                             char* const* envp) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The death signal covers a parent that ends after the prctl call; this comparison covers one
  // that ended before it.
  if (::getppid() != setup.parent) ::_exit(127);
  // The signal mask and ignored signals both survive exec, so without these resets the server
  // could start with SIGTERM blocked or SIGPIPE ignored.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
  // dup2 leaves close-on-exec off on the copies, so descriptors 0 to 2 stay open in the server
  // although the pipes were made with O_CLOEXEC.
  if (::dup2(setup.stdin_fd, STDIN_FILENO) < 0 || ::dup2(setup.stdout_fd, STDOUT_FILENO) < 0 ||
      ::dup2(setup.stderr_fd, STDERR_FILENO) < 0) {
    int e = errno;
    (void)!::write(setup.report_fd, &e, sizeof e);
    ::_exit(127);
  }
  // No descriptor of the shell (display, web engine) reaches the server.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execve(path, argv, envp);
  // close_range above only marked the descriptors, so report_fd is still open here when execve
  // returns, which it does only on failure.
  int e = errno;
  (void)!::write(setup.report_fd, &e, sizeof e);
  ::_exit(127);
}

// The errno that the child reported before exec failed; 0 once exec succeeded.
int read_exec_failure(int fd) {
  // Blocks until the child execs or exits. A successful exec closes the last write end and read
  // returns 0 bytes; a failed one delivers a whole int, for example ENOENT when the executable
  // does not exist.
  int failure = 0;
  ssize_t n;
  while ((n = ::read(fd, &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof failure) ? failure : 0;
}

}  // namespace

std::uint16_t find_free_port() {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) throw os_error(errno);
  // Binding to port 0 makes the kernel pick a free port, which getsockname then reads back into
  // `addr`.
  sockaddr_in addr = loopback(0);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(sock.get(), 1) != 0)
    throw os_error(errno);
  socklen_t len = sizeof addr;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw os_error(errno);
  return ntohs(addr.sin_port);
}

bool accepts_connections(std::uint16_t port) {
  return try_connect(port);
}

bool wait_for_server(std::uint16_t port, std::chrono::milliseconds timeout,
                     const std::function<bool()>& gave_up) {
  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the deadline right when the system time is changed. If each try fails
  // at once, a timeout of 1000 ms allows about seven tries, at 0, 150 and so on up to 900 ms. A
  // timeout of zero returns false without a try.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Connecting comes before asking gave_up, so a server that already answers counts as up even
    // if gave_up would say true.
    if (try_connect(port)) return true;
    if (gave_up && gave_up()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  return false;
}

// HOST is the same IPv4 loopback address that try_connect uses, so the readiness check reaches the
// server only while the two agree.
std::vector<std::pair<std::string, std::string>> server_environment(const fs::path& data_dir,
                                                                    const fs::path& resource_dir,
                                                                    std::uint16_t port) {
  auto text = [](const fs::path& p) { return paths::lossy_text(p); };
  return {
      {"SINGLE_USER_MODE", "true"},
      {"HOST", "127.0.0.1"},
      {"PORT", std::to_string(port)},
      {"DATA_DIR", text(data_dir)},
      {"PUBLIC_DIR", text(resource_dir / "public")},
      {"NODE_MODULES_DIR", text(resource_dir / "node_modules")},
      {"WHISPER_BIN", text(resource_dir / "whisper" / "whisper-cli")},
      {"WHISPER_MODEL", text(resource_dir / "whisper" / "ggml-base.bin")},
      {"FFMPEG_BIN", text(resource_dir / "ffmpeg" / "ffmpeg")},
  };
}

// The queue has no limit, so a reader does not wait for the forwarder and a slow log cannot fill
// the server's pipes and stall it.
void EventChannel::send(ServerEvent event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
  }
  ready_.notify_one();
}

void EventChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<ServerEvent> EventChannel::receive() {
  std::unique_lock lock(mutex_);
  // Closing wakes the receiver too, but events still queued are handed out first; nullopt comes
  // only when the queue is empty.
  ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  ServerEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

void ChildRecord::kill() {
  // The lock is held across the check and the signal, so the child cannot be reaped between them
  // and its id cannot pass to another process.
  std::lock_guard lock(mutex_);
  if (!reaped_) ::kill(pid_, SIGKILL);
}

void ChildRecord::wait_reaped() {
  std::unique_lock lock(mutex_);
  reaped_cv_.wait(lock, [&] { return reaped_; });
}

int ChildRecord::wait_and_reap() {
  siginfo_t info{};
  // Wait without reaping first, so that kill() never signals a reused process id.
  while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    // The child has already ended here, so waitpid returns promptly and kill() is not held up for
    // the server's lifetime.
    std::lock_guard lock(mutex_);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  reaped_cv_.notify_all();
  return status;
}

std::pair<ServerHandle, std::shared_ptr<EventChannel>> launch_server(
    const fs::path& executable, const std::vector<std::pair<std::string, std::string>>& env) {
  auto [in_read, in_write] = make_pipe();
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  auto [report_read, report_write] = make_pipe();

  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  std::vector<std::string> env_entries = merged_environment(env);
  std::vector<char*> envp;
  // These pointers lead into env_entries, which must stay alive and unchanged until the fork; the
  // child then works on its own copy of the memory.
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = executable.string();
  char* argv[] = {path.data(), nullptr};
  const ChildSetup setup{in_read.get(), out_write.get(), err_write.get(), report_write.get(),
                         ::getpid()};

  pid_t pid = ::fork();
  if (pid < 0) throw os_error(errno);
  if (pid == 0) exec_child(setup, path.c_str(), argv, envp.data());
  // The parent must drop the child's ends. With report_write open, read_exec_failure would wait
  // forever after a successful exec, and with the output ends open the readers would never see the
  // end of their pipes.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  report_write.reset();
  if (int failure = read_exec_failure(report_read.get())) {
    // No waiter thread exists yet, so the failed child is reaped here; otherwise it would remain a
    // zombie.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw os_error(failure);
  }

  auto channel = std::make_shared<EventChannel>();
  auto child = std::make_shared<ChildRecord>(pid);
  std::thread out_reader(read_lines, std::move(out_read), ServerEvent::Kind::Stdout,
                         std::ref(*channel));
  std::thread err_reader(read_lines, std::move(err_read), ServerEvent::Kind::Stderr,
                         std::ref(*channel));
  // Joining both readers before sending Terminated puts it behind every output line. The captured
  // channel pointer also keeps the channel alive for the readers, which hold a bare reference.
  // stop() does not depend on these joins, because wait_and_reap announces the reaping before
  // them.
  std::thread([child, channel, out = std::move(out_reader), err = std::move(err_reader)]() mutable {
    int status = child->wait_and_reap();
    out.join();
    err.join();
    channel->send({ServerEvent::Kind::Terminated,
                   {},
                   WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                   WIFSIGNALED(status) ? WTERMSIG(status) : 0});
    channel->close();
  }).detach();
  // The write end of standard input passes to the handle as a plain number, so from here it must
  // be closed by ServerProcess::stop().
  return {ServerHandle{pid, std::move(child), in_write.release()}, std::move(channel)};
}

std::string describe_end(const ServerEnd& end) {
  // At most one of the two fields is meaningful: signal 9 reads "signal 9 (Killed)", while signal
  // 0 with exit code 1 reads "exit status 1".
  if (end.signal != 0) {
    const char* name = ::sigdescr_np(end.signal);
    return "signal " + std::to_string(end.signal) + (name ? " (" + std::string(name) + ")" : "");
  }
  return "exit status " + std::to_string(end.exit_code);
}

void start_output_forwarder(std::shared_ptr<EventChannel> channel,
                            std::function<void(const ServerEnd&)> on_end) {
  std::thread([channel = std::move(channel), on_end = std::move(on_end)] {
    ServerEnd end;
    while (auto event = channel->receive()) {
      if (event->kind == ServerEvent::Kind::Stdout) {
        log::info("[server] " + paths::lossy_utf8(event->text));
      } else if (event->kind == ServerEvent::Kind::Stderr) {
        std::string text = paths::lossy_utf8(event->text);
        log::warn("[server] " + text);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Blank lines are skipped, so "boom" followed by an empty line still leaves "boom" as the
        // last error.
        if (!text.empty()) end.last_error_line = std::move(text);
      } else if (event->kind == ServerEvent::Kind::Terminated) {
        end.exit_code = event->exit_code;
        end.signal = event->signal;
      }
    }
    if (on_end) on_end(end);
  }).detach();
}

void ServerProcess::store(ServerHandle handle) {
  std::lock_guard lock(mutex_);
  handle_ = std::move(handle);
}

void ServerProcess::stop() {
  std::lock_guard lock(mutex_);
  // The lock is held until the child is reaped, so a second stop() or a running() call waits for
  // that and then finds no handle.
  std::optional<ServerHandle> handle = std::exchange(handle_, std::nullopt);
  if (!handle) return;
  handle->child->kill();
  handle->child->wait_reaped();
  if (handle->stdin_fd >= 0) ::close(handle->stdin_fd);
}

bool ServerProcess::running() {
  std::lock_guard lock(mutex_);
  return handle_.has_value();
}

}  // namespace quillet
