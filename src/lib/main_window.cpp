/*
 * Builds the application window around a web view and can later put an error banner above the
 * page. `create_main_window` packs the view into a vertical box, and `add_server_ended_bar`
 * depends on finding that box as the window's child. The banner takes two steps:
 * `show_server_ended` asks the page for its stored language, and `on_page_language` builds the
 * text when the answer arrives on the main loop. An `EndedNotice` carries the window and the log
 * path between them.
 */
#include "main_window.h"

#include "config.h"
#include "gobject_ptr.h"
#include "log.h"
#include "shell_texts.h"
#include "webview_hooks.h"
#include "window_icon_pixels.h"
#include "window_state.h"
#include "zoom.h"

namespace quillet {
namespace {

// The pixbuf points straight at the pixel array without copying or freeing it, so the array must
// outlive the icon. The caller owns the returned reference.
GdkPixbuf* window_icon() {
  return gdk_pixbuf_new_from_data(WINDOW_ICON_PIXEL_DATA, GDK_COLORSPACE_RGB, TRUE, 8,
                                  WINDOW_ICON_WIDTH, WINDOW_ICON_HEIGHT, WINDOW_ICON_ROWSTRIDE,
                                  nullptr, nullptr);
}

WebKitWebView* create_web_view(BridgeHost* host) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is attached before the view exists, so it is in place before a page can load.
  attach_bridge(content, host);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  // The view holds its own reference to the manager, so the one from its creation is dropped here.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // WebKitGTK ships media capture off; the microphone must reach the permission hook.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // The pages are plain documents: painted without GL compositing they look the same, and the web
  // process keeps no GL context, tiles or compositor threads (about half its idle memory without
  // a GPU, and most of its work while a progress bar moves).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

// The banner with its text and close button, placed above the page in the window's box.
void add_server_ended_bar(GtkWindow* window, const std::string& text, const std::string& close) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!GTK_IS_BOX(box)) return;
  GtkWidget* bar = gtk_info_bar_new();
  gtk_widget_set_name(bar, "server-ended");
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_ERROR);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);  // the log's path can be copied
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  GtkWidget* button = gtk_info_bar_add_button(GTK_INFO_BAR(bar), close.c_str(), GTK_RESPONSE_CLOSE);
  // Swapped, so the handler gets the window as its first argument and `gtk_window_close` can be
  // connected directly.
  g_signal_connect_swapped(bar, "response", G_CALLBACK(gtk_window_close), window);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  // Puts the newest bar first if an earlier one is still there.
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  // New widgets start hidden, and the window's own `show_all` has normally run long before.
  gtk_widget_show_all(bar);
  gtk_widget_grab_focus(button);
}

// Holds a reference to the window, which may be closed while the script is still running; the
// object then stays valid until the callback is done.
struct EndedNotice {
  GObjectPtr<GtkWindow> window;
  std::string log_path;
};

void on_page_language(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the notice allocated in `show_server_ended`, so it is freed on every
  // way out.
  std::unique_ptr<EndedNotice> notice(static_cast<EndedNotice*>(data));
  std::string stored;
  GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
  // A failed script gives a null value and a missing key gives JavaScript null. Both leave
  // `stored` empty, and the choice is then made with the system's languages.
  if (value && jsc_value_is_string(value.get())) {
    GCharPtr text(jsc_value_to_string(value.get()));
    stored = text.get();
  }
  std::string lang = shell_texts::choose_language(stored, shell_texts::system_languages());
  std::string text =
      shell_texts::text(shell_texts::Text::ServerEnded, lang, notice->log_path);
  log::error("the window says: " + text);
  add_server_ended_bar(notice->window.get(), text,
                       shell_texts::text(shell_texts::Text::CloseApp, lang));
}

}  // namespace

MainWindow create_main_window(GtkApplication* app, BridgeHost* host,
                              const std::filesystem::path& geometry_file) {
  GtkWidget* widget = gtk_application_window_new(app);
  if (widget == nullptr) return {};
  auto* window = GTK_WINDOW(widget);
  gtk_widget_set_name(widget, std::string(config::kMainWindowLabel).c_str());
  gtk_window_set_title(window, std::string(config::kProductName).c_str());
  // Read before the view exists and applied to it further down.
  const double zoom_level = window_state::remember(window, geometry_file).zoom;
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(window, icon);
  // The window keeps its own reference to the icon.
  g_object_unref(icon);

  WebKitWebView* view = create_web_view(host);
  attach_download_hook(webkit_web_view_get_context(view), view);
  webkit_web_view_set_zoom_level(view, zoom_level);
  zoom::attach_keys(window, view, [window](double level) { window_state::keep_zoom(window, level); });
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed from the end with expansion, the view fills whatever height the box has left, and a bar
  // packed from the start lands above it.
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  return {window, view};
}

void show_main_window(const MainWindow& main) {
  gtk_widget_show_all(GTK_WIDGET(main.window));
}

void show_server_ended(const MainWindow& main, const std::string& log_path) {
  // Both pointers are null when the window could not be created.
  if (main.window == nullptr || main.view == nullptr) return;
  auto* notice = new EndedNotice{
      GObjectPtr<GtkWindow>(GTK_WINDOW(g_object_ref(main.window))), log_path};
  // The -1 marks the script as NUL-terminated, and the null world name runs it in the page's main
  // world.
  webkit_web_view_evaluate_javascript(main.view, "localStorage.getItem('quillet-lang')", -1,
                                      nullptr, nullptr, nullptr, on_page_language, notice);
}

}  // namespace quillet
