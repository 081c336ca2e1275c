/*
 * Connects WebKit signals to the shell's rules for permissions and downloads. A permission request
 * is decided by the address of the page in view. Each download gets its own handlers: one picks
 * the target, one marks failure, and the last shows the outcome in the page as a script alert. The
 * handlers share state through a flag stored on the download object itself.
 */
#include "webview_hooks.h"

#include <sys/stat.h>

#include <string>

#include "access_policy.h"
#include "downloads.h"
#include "gobject_ptr.h"
#include "log.h"
#include "paths.h"

namespace quillet {
namespace {

// Any non-null value under this key means failure; absent data reads as null.
constexpr const char* kFailedKey = "quillet-download-failed";

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  auto port = static_cast<int>(GPOINTER_TO_UINT(data));
  // Null while no page is loaded, in which case the request is denied.
  const char* uri = webkit_web_view_get_uri(view);
  bool local = uri != nullptr && access_policy::is_local_origin(uri, port);
  if (local)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  log::info(std::string(local ? "allowed " : "denied ") + G_OBJECT_TYPE_NAME(request) + " for " +
            (uri != nullptr ? uri : "no page"));
  // TRUE tells WebKit that the request is handled, so its default handler does not run.
  return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  std::string name = downloads::file_name_for(webkit_uri_request_get_uri(request));
  std::filesystem::path folder = paths::download_or_temp_dir();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::filesystem::path target = folder / name;
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
  if (::lstat(target.c_str(), &st) == 0) {
    // WebKit would fail this download and then delete the user's file: fail it before that.
    g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
    webkit_download_cancel(download);
    return TRUE;
  }
  GCharPtr uri(g_filename_to_uri(target.c_str(), nullptr, nullptr));
  if (uri) webkit_download_set_destination(download, uri.get());
  // Covers a file that appears under this name after the lstat check.
  webkit_download_set_allow_overwrite(download, FALSE);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
}

std::string finished_message(WebKitDownload* download) {
  // The flag is tested first because a failed download also emits "finished" and may already have
  // a destination.
  if (g_object_get_data(G_OBJECT(download), kFailedKey) != nullptr) return "Download failed.";
  const char* destination = webkit_download_get_destination(download);
  if (destination == nullptr) return "Download failed.";
  // The destination is a URI, so it is turned back into a path for display: "%20" becomes a space
  // again.
  GCharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
  if (!path) return "Download failed.";
  return "Saved to " + paths::lossy_utf8(path.get());
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* view_ref = static_cast<GWeakRef*>(data);
  // g_weak_ref_get returns a strong reference or null, so the view cannot be destroyed while the
  // script is being handed over.
  GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(view_ref)));
  if (!view) return;
  std::string script = downloads::alert_script(finished_message(download));
  webkit_web_view_evaluate_javascript(view.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

}  // namespace

void attach_permission_hook(WebKitWebView* view, std::uint16_t port) {
  // The port travels inside the pointer value itself, so there is nothing to free.
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request),
                   GUINT_TO_POINTER(port));
}

void attach_download_hook(WebKitWebContext* context, WebKitWebView* view) {
  // The view is held weakly: a download that ends after the window closed shows nothing.
  auto* view_ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(view_ref, view);
  // The weak reference lives on the heap because it must outlast this call; the notify function
  // frees it when the handler is disconnected or the context goes away.
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), view_ref,
      [](gpointer ref, GClosure*) {
        g_weak_ref_clear(static_cast<GWeakRef*>(ref));
        g_free(ref);
      },
      GConnectFlags(0));
}

}  // namespace quillet
