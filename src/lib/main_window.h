#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "bridge.h"

namespace quillet {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Creates the window "main" of `app` titled "Quillet", holding a web view with the page bridge
// (answering as `host`) and the download hook, with the size and place kept in `geometry_file`
// (1280 by 900 the first time) and the page zoom kept there too, which Ctrl+plus, Ctrl+minus and
// Ctrl+0 change; not shown yet. Null when GTK refuses the window.
MainWindow create_main_window(GtkApplication* app, BridgeHost* host,
                              const std::filesystem::path& geometry_file);

// Shows the window made by create_main_window.
void show_main_window(const MainWindow& main);

// Says above the page, in the page's language, that the story server ended unexpectedly and where
// the log is, with a button that closes the window; the page stays readable. Also logs the text.
void show_server_ended(const MainWindow& main, const std::string& log_path);

}  // namespace quillet
