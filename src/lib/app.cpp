#include "app.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "bridge.h"
#include "config.h"
#include "log.h"
#include "paths.h"
#include "save_export.h"
#include "server_process.h"
#include "website_data.h"
#include "webview_hooks.h"
#include "window_icon_pixels.h"
#if defined(QUILLET_HAVE_ASSETS) && __has_include("asset_scheme.h")
#include "asset_scheme.h"
#define QUILLET_ASSET_SCHEME 1
#endif

namespace quillet {
namespace fs = std::filesystem;
namespace {

constexpr auto kServerStartTimeout = std::chrono::seconds(20);
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 900;

// Everything the running shell holds; lives for the whole process.
struct Shell {
  ServerProcess server;
  BridgeHost bridge_host{std::string(config::kMainWindowLabel), nullptr};
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

Shell& shell() {
  static Shell* instance = new Shell();
  return *instance;
}

// Ends the process without running static destructors under the still-running threads.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

// The one place where setup failures end the process: "step: cause" on standard error.
[[noreturn]] void fatal(std::string_view step, std::string_view cause = {}) {
  shell().server.stop();
  std::cerr << step;
  if (!cause.empty()) std::cerr << ": " << cause;
  std::cerr << std::endl;
  end_process(1);
}

fs::path resolve_data_dir() {
  auto dir = paths::app_data_dir();
  if (!dir) fatal("failed to resolve app data dir", "neither XDG_DATA_HOME nor HOME is set");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) fatal("failed to create app data dir", os_error_text(ec.value()));
  return *dir;
}

fs::path exe_dir_or_fatal(std::string_view step) {
  auto exe = paths::current_exe();
  if (!exe || !exe->has_parent_path()) fatal(step, "cannot determine the shell's own executable");
  return exe->parent_path();
}

std::uint16_t choose_port() {
  try {
    return find_free_port();
  } catch (const std::system_error& e) {
    fatal("failed to find a free port", os_error_text(e.code().value()));
  }
}

void launch(const fs::path& data_dir, const fs::path& resource_dir, std::uint16_t port) {
  fs::path executable =
      exe_dir_or_fatal("failed to create sidecar command") / std::string(config::kServerExecutable);
  try {
    auto [handle, channel] =
        launch_server(executable, server_environment(data_dir, resource_dir, port));
    shell().server.store(std::move(handle));
    start_output_forwarder(std::move(channel));
  } catch (const std::system_error& e) {
    fatal("failed to spawn server sidecar", os_error_text(e.code().value()));
  }
}

GdkPixbuf* window_icon() {
  return gdk_pixbuf_new_from_data(WINDOW_ICON_PIXEL_DATA, GDK_COLORSPACE_RGB, TRUE, 8,
                                  WINDOW_ICON_WIDTH, WINDOW_ICON_HEIGHT, WINDOW_ICON_ROWSTRIDE,
                                  nullptr, nullptr);
}

// Window-event hook: a request to close the window stops the server; the close goes on.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  shell().server.stop();
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
  shell().window = nullptr;
  shell().view = nullptr;
  shell().bridge_host.window = nullptr;
  gtk_main_quit();
}

WebKitWebView* create_web_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  attach_bridge(content, &shell().bridge_host);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  // WebKitGTK ships media capture off; the microphone must reach the permission hook.
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  return view;
}

void create_main_window(const std::string& address) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) fatal("failed to create main window", "GTK refused the window");
  gtk_widget_set_name(window, std::string(config::kMainWindowLabel).c_str());
  gtk_window_set_title(GTK_WINDOW(window), std::string(config::kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);

  WebKitWebView* view = create_web_view();
  attach_download_hook(webkit_web_view_get_context(view), view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  shell().window = GTK_WINDOW(window);
  shell().view = view;
  shell().bridge_host.window = GTK_WINDOW(window);
  gtk_widget_show_all(window);

  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
  clear_stale_loopback_data(data, [address] {
    if (shell().view != nullptr) webkit_web_view_load_uri(shell().view, address.c_str());
  });
}

// SIGINT or SIGTERM ends the event loop like a closed window, so the server goes with the shell.
gboolean on_terminate_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// The setup sequence, run once when the event loop is ready.
gboolean on_ready(gpointer) {
  auto data_base = paths::user_data_dir();
  try {
    if (!data_base) throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set");
    log::init(*data_base / config::kIdentifier / "logs");
  } catch (const std::exception& e) {
    std::cerr << "Failed to setup app: " << e.what() << std::endl;
    end_process(1);
  }
  log::info(std::string(config::kProductName) + " " + std::string(config::kVersion) + " (" +
            std::string(config::kIdentifier) + ") starting");
  fs::path data_dir = resolve_data_dir();
  fs::path resource_dir =
      paths::resolve_resource_dir(exe_dir_or_fatal("failed to resolve resource dir"));
  std::uint16_t port = choose_port();
  launch(data_dir, resource_dir, port);
  if (!wait_for_server(port, kServerStartTimeout))
    fatal("server sidecar did not start listening in time");
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  create_main_window(address);
  attach_permission_hook(shell().view, port);
  g_signal_connect(shell().window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  log::info("window opened on " + address);
  return G_SOURCE_REMOVE;
}

}  // namespace

void run() {
  // A closed standard descriptor would be reused by a pipe and confuse the server's streams.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", O_RDWR);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "error while building the application: cannot open the display" << std::endl;
    end_process(1);
  }
#ifdef QUILLET_ASSET_SCHEME
  register_asset_scheme(webkit_web_context_get_default());
#endif
  g_unix_signal_add(SIGINT, on_terminate_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_terminate_signal, nullptr);
  g_idle_add(on_ready, nullptr);
  gtk_main();
  // The final exit event: the server is stopped if the window's close did not already.
  shell().server.stop();
  end_process(0);
}

}  // namespace quillet
