#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <variant>

// Desktop notifications that the pages ask for when a long job finishes.
namespace quillet::desktop_notify {

// The application action that a click on a notification activates: it presents the window.
inline constexpr const char* kPresentAction = "present-window";

struct NotifyArgs {
  std::string title;  // at most 120 characters, longer ones are cut with "…"
  std::string body;   // at most 400 characters, likewise
  bool operator==(const NotifyArgs&) const = default;
};

// Reads the arguments {"title": text, "body": text (optional)}; the error text otherwise.
std::variant<NotifyArgs, std::string> decode_args(std::string_view args_json);

// Sends a notification through `app` unless `window` is the active window; answers whether it
// was sent. A click on it activates kPresentAction.
bool notify_if_away(GApplication* app, GtkWindow* window, const NotifyArgs& args);

}  // namespace quillet::desktop_notify
