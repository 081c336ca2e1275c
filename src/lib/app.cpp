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
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "bridge.h"
#include "config.h"
#include "desktop_notify.h"
#include "log.h"
#include "main_window.h"
#include "paths.h"
#include "save_export.h"
#include "server_process.h"
#include "ui_thread.h"
#include "website_data.h"
#include "webview_hooks.h"
#include "window_close.h"
#if defined(QUILLET_HAVE_ASSETS) && __has_include("asset_scheme.h")
#include "asset_scheme.h"
#define QUILLET_ASSET_SCHEME 1
#endif

namespace quillet {
namespace fs = std::filesystem;
namespace {

constexpr auto kServerStartTimeout = std::chrono::seconds(20);
constexpr guint kPortProbeMs = 5;
constexpr const char* kWindowStateFile = "window-state.ini";

// Everything the running shell holds; lives for the whole process.
struct Shell {
  ServerProcess server;
  BridgeHost bridge_host{std::string(config::kMainWindowLabel), nullptr};
  GtkApplication* app = nullptr;
  MainWindow main;
  CloseGuard close_guard;  // the window's close lets the page save, then stops the server
  bool set_up = false;
  bool opened = false;              // the server listens and the window is shown
  bool stale_data_cleared = false;  // what earlier starts left in the website data is gone
  std::string start_address;
  fs::path log_dir;
  std::mutex end_mutex;  // guards `end`, written by the output forwarder
  std::optional<ServerEnd> end;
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
  std::string message(step);
  if (!cause.empty()) message += ": " + std::string(cause);
  log::error(message);
  std::cerr << message << std::endl;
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

std::optional<ServerEnd> server_end() {
  std::lock_guard lock(shell().end_mutex);
  return shell().end;
}

// Forwarder thread: the server is gone. Unless the shell stopped it, the window says so.
void on_server_end(const ServerEnd& end) {
  {
    std::lock_guard lock(shell().end_mutex);
    shell().end = end;
  }
  run_on_ui_thread([] {
    if (!shell().server.running() || !shell().opened || shell().main.window == nullptr) return;
    log::error("the story server ended unexpectedly (" + describe_end(*server_end()) + ")");
    show_server_ended(shell().main, paths::lossy_text(shell().log_dir / "Quillet.log"));
  });
}

void launch(const fs::path& data_dir, const fs::path& resource_dir, std::uint16_t port) {
  fs::path executable =
      exe_dir_or_fatal("failed to create sidecar command") / std::string(config::kServerExecutable);
  try {
    auto [handle, channel] =
        launch_server(executable, server_environment(data_dir, resource_dir, port));
    shell().server.store(std::move(handle));
    start_output_forwarder(std::move(channel), on_server_end);
  } catch (const std::system_error& e) {
    fatal("failed to spawn server sidecar", os_error_text(e.code().value()));
  }
}

// The wait for the server's port: probed on the main loop, so that the window, the web view and
// WebKit's processes come up meanwhile.
struct PortWait {
  std::uint16_t port;
  std::chrono::steady_clock::time_point deadline;
};

void open_main_window(std::uint16_t port);
void load_start_page();

// A server that ended before it listened (another one holds the data folder, say) is fatal, and
// so is one that does not listen in time.
gboolean on_port_probe(gpointer data) {
  const auto& wait = *static_cast<PortWait*>(data);
  if (accepts_connections(wait.port)) {
    open_main_window(wait.port);
    return G_SOURCE_REMOVE;
  }
  if (auto end = server_end())
    fatal("server sidecar exited before listening",
          end->last_error_line.empty() ? describe_end(*end) : end->last_error_line);
  if (std::chrono::steady_clock::now() >= wait.deadline)
    fatal("server sidecar did not start listening in time");
  return G_SOURCE_CONTINUE;
}

void wait_until_listening(std::uint16_t port) {
  auto* wait = new PortWait{port, std::chrono::steady_clock::now() + kServerStartTimeout};
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPortProbeMs, on_port_probe, wait,
                     [](gpointer data) { delete static_cast<PortWait*>(data); });
}

void on_destroy(GtkWidget*, gpointer) {
  shell().main = {};
  shell().bridge_host.window = nullptr;
  shell().bridge_host.view = nullptr;
}

// Removes what earlier starts left in the website data (which starts WebKit's network process),
// before the start page may load. Only once a web view exists: WebKit's data manager is not
// ready before.
void clear_stale_data() {
  WebKitWebContext* context = webkit_web_context_get_default();
  clear_stale_loopback_data(webkit_web_context_get_website_data_manager(context), [] {
    shell().stale_data_cleared = true;
    load_start_page();
  });
}

// Makes the window and its web view, not shown until the server listens.
void prepare_main_window() {
  MainWindow main =
      create_main_window(shell().app, &shell().bridge_host, shell().log_dir / kWindowStateFile);
  if (main.window == nullptr) fatal("failed to create main window", "GTK refused the window");
  g_signal_connect(main.window, "destroy", G_CALLBACK(on_destroy), nullptr);
  shell().main = main;
  shell().bridge_host.window = main.window;
  shell().bridge_host.view = main.view;
  webkit_web_view_load_uri(main.view, "about:blank");  // starts the web process meanwhile
  clear_stale_data();
}

// Loads the start page once the server listens and the old website data is gone.
void load_start_page() {
  if (!shell().opened || !shell().stale_data_cleared || shell().main.view == nullptr) return;
  webkit_web_view_load_uri(shell().main.view, shell().start_address.c_str());
}

// A request to close the window lets the page save first (unless the server is gone), then stops
// the server; the close goes on.
void guard_close(const MainWindow& main) {
  CloseGuard& guard = shell().close_guard;
  guard.window = main.window;
  guard.view = main.view;
  guard.page_cannot_save = [] { return server_end().has_value(); };
  guard.on_close = [] { shell().server.stop(); };
  guard_window_close(guard);
}

void open_main_window(std::uint16_t port) {
  shell().start_address = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  shell().opened = true;
  show_main_window(shell().main);
  load_start_page();
  attach_permission_hook(shell().main.view, port);
  guard_close(shell().main);
  log::info("window opened on " + shell().start_address);
}

void init_log() {
  auto data_base = paths::user_data_dir();
  try {
    if (!data_base) throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set");
    shell().log_dir = *data_base / config::kIdentifier / "logs";
    log::init(shell().log_dir);
  } catch (const std::exception& e) {
    std::cerr << "Failed to setup app: " << e.what() << std::endl;
    end_process(1);
  }
}

// The setup sequence, run once, at the first activation.
void set_up() {
  init_log();
  log::info(std::string(config::kProductName) + " " + std::string(config::kVersion) + " (" +
            std::string(config::kIdentifier) + ") starting");
  fs::path data_dir = resolve_data_dir();
  fs::path resource_dir =
      paths::resolve_resource_dir(exe_dir_or_fatal("failed to resolve resource dir"));
  std::uint16_t port = choose_port();
  launch(data_dir, resource_dir, port);
  shell().bridge_host.server_port = port;
  prepare_main_window();
  wait_until_listening(port);
}

// The first activation sets up; every later one (a second launch handing over, a click on a
// notification) brings the window forward.
void on_activate(GApplication*, gpointer) {
  if (!shell().set_up) {
    shell().set_up = true;
    set_up();
    return;
  }
  if (shell().opened && shell().main.window != nullptr) gtk_window_present(shell().main.window);
}

void on_present_window_activate(GSimpleAction*, GVariant*, gpointer app) {
  g_application_activate(G_APPLICATION(app));
}

// SIGINT or SIGTERM ends the application like a closed window, so the server goes with the shell.
gboolean on_terminate_signal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_REMOVE;
}

GtkApplication* build_application() {
  GtkApplication* app =
      gtk_application_new(std::string(config::kIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  GSimpleAction* present = g_simple_action_new(desktop_notify::kPresentAction, nullptr);
  g_signal_connect(present, "activate", G_CALLBACK(on_present_window_activate), app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(present));
  g_object_unref(present);
  return app;
}

// Registers the one instance per user under the identifier; a later launch finds it remote.
void register_or_fail(GtkApplication* app) {
  GError* raw = nullptr;
  if (g_application_register(G_APPLICATION(app), nullptr, &raw)) return;
  std::cerr << "error while building the application: " << (raw ? raw->message : "unknown")
            << std::endl;
  end_process(1);
}

}  // namespace

void run() {
  // A closed standard descriptor would be reused by a pipe and confuse the server's streams.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", O_RDWR);
  // The window's class (WM_CLASS, the Wayland app id) is the identifier, as in the desktop entry.
  g_set_prgname(std::string(config::kIdentifier).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "error while building the application: cannot open the display" << std::endl;
    end_process(1);
  }
  GtkApplication* app = build_application();
  register_or_fail(app);
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // Hands over: the running instance is activated and presents its window; nothing starts here.
    std::cout << config::kProductName << " is already running; its window is brought forward."
              << std::endl;
    end_process(g_application_run(G_APPLICATION(app), 0, nullptr));
  }
  shell().app = app;
  shell().bridge_host.app = G_APPLICATION(app);
  WebKitWebContext* context = webkit_web_context_get_default();
  // One local document at a time, from a server on the same machine: no memory or page cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
#ifdef QUILLET_ASSET_SCHEME
  register_asset_scheme(context);
#endif
  g_unix_signal_add(SIGINT, on_terminate_signal, app);
  g_unix_signal_add(SIGTERM, on_terminate_signal, app);
  int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  // The final exit event: the server is stopped if the window's close did not already.
  shell().server.stop();
  end_process(status);
}

}  // namespace quillet
