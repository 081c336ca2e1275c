#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

// Asks the system for a free loopback port and releases it; throws std::system_error.
std::uint16_t find_free_port();

// True when a TCP connection to 127.0.0.1:`port` succeeds now (it is closed again at once).
bool accepts_connections(std::uint16_t port);

// True once a TCP connection to 127.0.0.1:`port` succeeds; tries at once, then every 150 ms
// until `timeout` has passed, or until `gave_up` (when given) answers true.
bool wait_for_server(std::uint16_t port, std::chrono::milliseconds timeout,
                     const std::function<bool()>& gave_up = {});

// The nine variables given to the server, in the order they are set.
std::vector<std::pair<std::string, std::string>> server_environment(
    const std::filesystem::path& data_dir, const std::filesystem::path& resource_dir,
    std::uint16_t port);

struct ServerEvent {
  enum class Kind { Stdout, Stderr, ReadError, Terminated };
  Kind kind;
  std::string text;  // the line's bytes, or the read error's description
  int exit_code = -1;
  int signal = 0;
};

// An ordered, closable queue from the process readers to the forwarder.
class EventChannel {
 public:
  void send(ServerEvent event);
  void close();
  // The next event; nullopt once the channel is closed and drained.
  std::optional<ServerEvent> receive();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ServerEvent> queue_;
  bool closed_ = false;
};

// The child as both the waiter thread and a stop see it: signalled only while not yet reaped.
class ChildRecord {
 public:
  explicit ChildRecord(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // Sends SIGKILL unless the child has been reaped; failures are ignored.
  void kill();
  // Blocks until the child has been reaped.
  void wait_reaped();
  // Waiter thread: blocks until the child ends, reaps it; returns the raw wait status.
  int wait_and_reap();

 private:
  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable reaped_cv_;
  bool reaped_ = false;
};

struct ServerHandle {
  pid_t pid = -1;
  std::shared_ptr<ChildRecord> child;
  int stdin_fd = -1;  // write end of the server's standard input
};

// Starts `executable` with the shell's environment plus `env` (in order, each overriding) and
// three pipes. The server is sent SIGTERM when the calling thread ends, so it never outlives the
// shell: call it from the thread that lives as long as the shell. Throws std::system_error when
// the process cannot be started.
std::pair<ServerHandle, std::shared_ptr<EventChannel>> launch_server(
    const std::filesystem::path& executable,
    const std::vector<std::pair<std::string, std::string>>& env);

// How the server ended, and the last line that it wrote on standard error (no terminator).
struct ServerEnd {
  int exit_code = -1;
  int signal = 0;
  std::string last_error_line;
};
// "exit status N" or "signal N (name)".
std::string describe_end(const ServerEnd& end);

// Logs every output line as "[server] " + line: standard output at Info, standard error at Warn,
// on its own thread until the channel closes; then calls `on_end` (when given) on that thread.
void start_output_forwarder(std::shared_ptr<EventChannel> channel,
                            std::function<void(const ServerEnd&)> on_end = {});

// The running server: one lock around an optional handle.
class ServerProcess {
 public:
  void store(ServerHandle handle);
  // Takes the handle out; if there was one, kills the server, waits until it is reaped and closes
  // its standard input. Later calls do nothing.
  void stop();
  bool running();

 private:
  std::mutex mutex_;
  std::optional<ServerHandle> handle_;
};

}  // namespace quillet
