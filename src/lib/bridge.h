#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace quillet {

// What the page bridge acts on: the window it serves, under its label.
struct BridgeHost {
  std::string window_label;
  GtkWindow* window = nullptr;
  GApplication* app = nullptr;  // sends the desktop notifications
  WebKitWebView* view = nullptr;  // hears the progress of long commands
  int server_port = -1;           // the story server whose exports may be downloaded
};

// Adds `desktopBridge`, the native alert()/confirm() and the link-opening hook to every page of
// `manager`'s web view, and answers their calls under the access policy. `host` must outlive it.
void attach_bridge(WebKitUserContentManager* manager, BridgeHost* host);

}  // namespace quillet
