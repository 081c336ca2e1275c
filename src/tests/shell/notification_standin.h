#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::shell_test {

// A stand-in desktop notification service (org.freedesktop.Notifications) on a session bus,
// served from a thread of its own; it records every Notify call.
class NotificationStandin {
 public:
  struct Notice {
    std::string summary, body;
    std::vector<std::string> actions;
    unsigned id;
  };

  explicit NotificationStandin(const std::string& bus_address);
  ~NotificationStandin();
  NotificationStandin(const NotificationStandin&) = delete;
  NotificationStandin& operator=(const NotificationStandin&) = delete;

  std::vector<Notice> notices();
  // Tells the sender that the user clicked notification `id` (its "default" action).
  void click(unsigned id);

  // GDBus callbacks.
  void on_notify(GVariant* parameters, GDBusMethodInvocation* invocation);
  void on_name_acquired();

 private:
  void serve(std::string bus_address);
  std::mutex mutex_;
  std::condition_variable owned_;
  bool ready_ = false;
  std::vector<Notice> notices_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace quillet::shell_test
