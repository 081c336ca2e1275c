#include "window_close.h"

#include <string>

#include "gobject_ptr.h"
#include "log.h"

namespace quillet {
namespace {

// The body of the async function run in the page: true when the window may close.
constexpr const char* kAskPage =
    "if (typeof window.desktopBeforeClose !== 'function') return true;\n"
    "return (await window.desktopBeforeClose()) !== false;";

void stop_waiting(CloseGuard& guard) {
  guard.asking = false;
  if (guard.timer != 0) g_source_remove(guard.timer);
  guard.timer = 0;
  if (guard.cancellable != nullptr) g_object_unref(guard.cancellable);
  guard.cancellable = nullptr;
}

void let_close(CloseGuard& guard) {
  stop_waiting(guard);
  guard.approved = true;
  gtk_window_close(guard.window);
}

void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto& guard = *static_cast<CloseGuard*>(data);
  GError* raw = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw));
  GErrorPtr error(raw);
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // timed out
  if (!guard.asking) return;
  if (error)
    log::warn(std::string("the page could not be asked before closing: ") + error->message);
  if (!error && value && jsc_value_is_boolean(value.get()) && !jsc_value_to_boolean(value.get())) {
    log::info("the window stays open: the page could not save");
    stop_waiting(guard);
    return;
  }
  let_close(guard);
}

gboolean on_page_timeout(gpointer data) {
  auto& guard = *static_cast<CloseGuard*>(data);
  guard.timer = 0;
  log::warn("the page did not finish saving in time; the window closes");
  g_cancellable_cancel(guard.cancellable);
  let_close(guard);
  return G_SOURCE_REMOVE;
}

void ask_page(CloseGuard& guard) {
  guard.asking = true;
  guard.cancellable = g_cancellable_new();
  guard.timer =
      g_timeout_add_seconds(static_cast<guint>(kPageSaveTimeout.count()), on_page_timeout, &guard);
  webkit_web_view_call_async_javascript_function(guard.view, kAskPage, -1, nullptr, nullptr,
                                                 nullptr, guard.cancellable, on_page_answer,
                                                 &guard);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& guard = *static_cast<CloseGuard*>(data);
  if (!guard.approved && guard.page_cannot_save && guard.page_cannot_save()) guard.approved = true;
  if (guard.approved) {
    if (guard.on_close) guard.on_close();
    return FALSE;
  }
  if (!guard.asking) ask_page(guard);
  return TRUE;
}

}  // namespace

void guard_window_close(CloseGuard& guard) {
  g_signal_connect(guard.window, "delete-event", G_CALLBACK(on_delete_event), &guard);
}

}  // namespace quillet
