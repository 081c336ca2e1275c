#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>

namespace quillet {

// How long the window waits for the page to save before it closes anyway.
inline constexpr std::chrono::seconds kPageSaveTimeout{20};

// The state of one window whose close lets the page save first.
struct CloseGuard {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<bool()> page_cannot_save;  // true: close without asking (the server is gone)
  std::function<void()> on_close;          // runs once the close goes on (stops the server)
  bool asking = false;
  bool approved = false;
  guint timer = 0;
  GCancellable* cancellable = nullptr;
};

// Makes a request to close `guard.window` ask the page first: the page's `desktopBeforeClose()`,
// when it has one, saves what changed. The window closes once the page answers anything but false,
// fails to answer, or has not answered within kPageSaveTimeout; an answer of false keeps it open
// (the page says why). `guard` must outlive the window and any answer still on its way.
void guard_window_close(CloseGuard& guard);

}  // namespace quillet
