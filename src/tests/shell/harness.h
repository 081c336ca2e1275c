#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet::shell_test {

// An Xvfb server on a free display, stopped when destroyed.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A top-level X window as the test sees it.
struct WindowInfo {
  ::Window id;
  std::string title;
  int width, height;
};

// Reads the X display: the mapped top-level windows, and the close request a user would send.
class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  std::vector<WindowInfo> windows();
  std::optional<WindowInfo> find(const std::string& title);
  void request_close(::Window window);

 private:
  Display* display_;
};

// The shell copied into a temporary directory beside the stand-in "quillet-server", with its own
// XDG data, config and download folders; runs until it exits or is killed at destruction.
class ShellRun {
 public:
  // `scenario` names the page the stand-in serves as /index.html; `with_server` false leaves the
  // stand-in out; `extra_env` is added to the shell's environment; a non-empty `reuse_root` runs
  // in that directory (as a later start of the same user) and leaves it in place.
  ShellRun(const std::string& display, const std::string& scenario, bool with_server = true,
           std::map<std::string, std::string> extra_env = {},
           std::filesystem::path reuse_root = {});
  ~ShellRun();

  // Waits until the stand-in has reported `name` (a line of reports.jsonl); "" on timeout.
  std::string wait_report(const std::string& name, std::chrono::seconds timeout);
  // Waits for the shell to exit; its status, or nullopt on timeout.
  std::optional<int> wait_exit(std::chrono::seconds timeout);
  std::string read(const std::filesystem::path& relative) const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path downloads() const { return root_ / "downloads"; }
  std::filesystem::path log_file() const;
  std::string standin_env_json() { return read("standin/env.json"); }

 private:
  std::filesystem::path root_;
  bool owns_root_ = true;
  pid_t pid_ = -1;
};

// Polls `condition` every 50 ms until it holds or `timeout` passes.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    struct timespec pause = {0, 50'000'000};
    nanosleep(&pause, nullptr);
  }
  return condition();
}

}  // namespace quillet::shell_test
