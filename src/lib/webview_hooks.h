#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>

namespace quillet {

// Allows every permission request while the view shows the local origin (http://127.0.0.1:PORT),
// denies it otherwise; no request is left to WebKit's default.
void attach_permission_hook(WebKitWebView* view, std::uint16_t port);

// Saves downloads of `context` into the Downloads folder (or the temporary directory) under the
// name taken from the address, never over an existing file, and reports "Saved to PATH" or
// "Download failed." through the page's alert() in `view` while it exists.
void attach_download_hook(WebKitWebContext* context, WebKitWebView* view);

}  // namespace quillet
