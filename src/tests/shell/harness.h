#pragma once

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillet::shell_test {

// An Xvfb server on a free display and a private D-Bus session bus (so that the shell's one
// instance and its notifications stay within the test), both stopped when destroyed.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  const std::string& name() const { return name_; }
  const std::string& bus_address() const { return bus_address_; }

 private:
  void start_bus();
  pid_t pid_ = -1;
  std::string name_;
  pid_t bus_pid_ = -1;
  std::string bus_address_;
  std::filesystem::path bus_dir_;
};

// A top-level X window as the test sees it.
struct WindowInfo {
  ::Window id;
  std::string title;
  int width, height;
  int x = 0, y = 0;
};

// Reads the X display: the mapped top-level windows, and the close request a user would send.
class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  std::vector<WindowInfo> windows();
  std::optional<WindowInfo> find(const std::string& title);
  void request_close(::Window window);
  // Moves and resizes a window the way a window manager would.
  void move_resize(::Window window, int x, int y, int width, int height);
  // Gives the keyboard focus to `window`, or to no window at all (None).
  void focus(::Window window);
  // The window that has the keyboard focus, as its top-level window (None when none has).
  ::Window focused_top_level();
  // The texts of a string-list property (WM_CLASS), or of a UTF-8 string property.
  std::vector<std::string> text_property(::Window window, const std::string& name);
  // The atom names of an atom-list property (_NET_WM_STATE).
  std::vector<std::string> atom_property(::Window window, const std::string& name);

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
  ShellRun(const VirtualDisplay& session, const std::string& scenario, bool with_server = true,
           std::map<std::string, std::string> extra_env = {},
           std::filesystem::path reuse_root = {});
  ~ShellRun();

  // Waits until the stand-in has reported `name` (a line of reports.jsonl); "" on timeout.
  std::string wait_report(const std::string& name, std::chrono::seconds timeout);
  // Waits for the shell to exit; its status, or nullopt on timeout.
  std::optional<int> wait_exit(std::chrono::seconds timeout);
  std::string read(const std::filesystem::path& relative) const;

  const std::filesystem::path& root() const { return root_; }
  pid_t pid() const { return pid_; }
  // The process id of the stand-in server (0 before it started); every start appends one.
  std::vector<int> server_starts() const;
  std::filesystem::path downloads() const { return root_ / "downloads"; }
  std::filesystem::path log_file() const;
  std::string standin_env_json() { return read("standin/env.json"); }

 private:
  std::filesystem::path root_;
  bool owns_root_ = true;
  pid_t pid_ = -1;
  pid_t group_ = -1;  // the shell's process group, which outlives the shell's own exit
};

// True while `pid` runs (neither gone nor a zombie).
bool process_alive(int pid);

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

using nlohmann::json;

// One display and session bus for a suite of shell runs.
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new VirtualDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  static const VirtualDisplay& display() { return *display_; }
  // The value of a page's report line, null for none.
  static json value_of(const std::string& report) {
    return report.empty() ? json() : json::parse(report)["value"];
  }

 private:
  static inline VirtualDisplay* display_ = nullptr;
};

}  // namespace quillet::shell_test
