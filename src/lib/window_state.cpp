#include "window_state.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "gobject_ptr.h"
#include "log.h"
#include "zoom.h"

namespace quillet::window_state {
namespace {

constexpr const char* kGroup = "window";
constexpr int kMinWidth = 400, kMinHeight = 300;
constexpr int kLimit = 1 << 20;  // beyond any screen; larger values are malformed
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

std::optional<int> read_int(GKeyFile* file, const char* key) {
  GError* raw = nullptr;
  gint value = g_key_file_get_integer(file, kGroup, key, &raw);
  GErrorPtr error(raw);
  if (error || value < -kLimit || value > kLimit) return std::nullopt;
  return value;
}

// The kept zoom, or nothing when it is missing, no number, or outside the zoom's range.
std::optional<double> read_zoom(GKeyFile* file) {
  GError* raw = nullptr;
  const double value = g_key_file_get_double(file, kGroup, "zoom", &raw);
  GErrorPtr error(raw);
  if (error || !std::isfinite(value) || value < zoom::kSmallest || value > zoom::kLargest)
    return std::nullopt;
  return value;
}

int overlap(const Rect& a, const Rect& b) {
  int w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  int h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The work area that holds most of the window, else the first.
const Rect& home_area(const Geometry& g, const std::vector<Rect>& areas) {
  if (!g.x || !g.y) return areas.front();
  Rect window{*g.x, *g.y, g.width, g.height};
  const Rect* best = &areas.front();
  int best_overlap = 0;
  for (const Rect& area : areas) {
    if (int o = overlap(window, area); o > best_overlap) {
      best = &area;
      best_overlap = o;
    }
  }
  return *best;
}

// What the window was last like when not maximised, and whether it is maximised now.
struct Tracked {
  Geometry geometry;
  std::filesystem::path file;
};

gboolean on_configure_event(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_is_maximized(window)) return FALSE;
  int x = 0, y = 0;
  gtk_window_get_size(window, &tracked->geometry.width, &tracked->geometry.height);
  gtk_window_get_position(window, &x, &y);
  tracked->geometry.x = x;
  tracked->geometry.y = y;
  return FALSE;
}

gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Tracked*>(data)->geometry.maximized =
      (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  std::string text = serialize(tracked->geometry);
  GError* raw = nullptr;
  if (!g_file_set_contents(tracked->file.c_str(), text.c_str(), -1, &raw)) {
    GErrorPtr error(raw);
    log::warn("cannot keep the window's size: " + std::string(error->message));
  }
  return FALSE;
}

std::vector<Rect> work_areas(GtkWindow* window) {
  std::vector<Rect> out;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary != nullptr) {
    GdkRectangle r;
    gdk_monitor_get_workarea(primary, &r);
    out.push_back({r.x, r.y, r.width, r.height});
  }
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == primary) continue;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    out.push_back({r.x, r.y, r.width, r.height});
  }
  return out;
}

}  // namespace

Geometry parse(const std::string& text) {
  Geometry g;
  KeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return g;
  auto width = read_int(file.get(), "width");
  auto height = read_int(file.get(), "height");
  if (width && height && *width > 0 && *height > 0) {
    g.width = *width;
    g.height = *height;
  }
  auto x = read_int(file.get(), "x");
  auto y = read_int(file.get(), "y");
  if (x && y) {
    g.x = x;
    g.y = y;
  }
  g.maximized = g_key_file_get_boolean(file.get(), kGroup, "maximized", nullptr);
  g.zoom = read_zoom(file.get()).value_or(zoom::kDefault);
  return g;
}

std::string serialize(const Geometry& g) {
  KeyFilePtr file(g_key_file_new());
  g_key_file_set_integer(file.get(), kGroup, "width", g.width);
  g_key_file_set_integer(file.get(), kGroup, "height", g.height);
  if (g.x && g.y) {
    g_key_file_set_integer(file.get(), kGroup, "x", *g.x);
    g_key_file_set_integer(file.get(), kGroup, "y", *g.y);
  }
  g_key_file_set_boolean(file.get(), kGroup, "maximized", g.maximized);
  g_key_file_set_double(file.get(), kGroup, "zoom", g.zoom);
  GCharPtr data(g_key_file_to_data(file.get(), nullptr, nullptr));
  return data.get();
}

Geometry fit_to_screen(Geometry g, const std::vector<Rect>& areas) {
  if (areas.empty()) return g;
  const Rect& area = home_area(g, areas);
  g.width = std::clamp(g.width, std::min(kMinWidth, area.width), std::max(area.width, 1));
  g.height = std::clamp(g.height, std::min(kMinHeight, area.height), std::max(area.height, 1));
  if (g.x && g.y) {
    g.x = std::clamp(*g.x, area.x, area.x + area.width - g.width);
    g.y = std::clamp(*g.y, area.y, area.y + area.height - g.height);
  }
  return g;
}

namespace {

// The key file's text; empty when it is missing, unreadable or too large to be one of ours.
std::string read_small_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::file_size(file, ec) > kMaxFileBytes || ec) return {};
  gchar* contents = nullptr;
  gsize length = 0;
  std::string text;
  if (g_file_get_contents(file.c_str(), &contents, &length, nullptr)) text.assign(contents, length);
  g_free(contents);
  return text;
}

}  // namespace

Geometry remember(GtkWindow* window, const std::filesystem::path& file) {
  std::string text = read_small_file(file);
  Geometry g = fit_to_screen(parse(text), work_areas(window));
  gtk_window_set_default_size(window, g.width, g.height);
  if (g.x && g.y) gtk_window_move(window, *g.x, *g.y);
  if (g.maximized) gtk_window_maximize(window);

  auto* tracked = new Tracked{g, file};
  g_object_set_data_full(G_OBJECT(window), "quillet-window-state", tracked,
                         [](gpointer p) { delete static_cast<Tracked*>(p); });
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), tracked);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state_event), tracked);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), tracked);
  return g;
}

void keep_zoom(GtkWindow* window, double zoom) {
  auto* tracked = static_cast<Tracked*>(g_object_get_data(G_OBJECT(window), "quillet-window-state"));
  if (tracked != nullptr) tracked->geometry.zoom = zoom;
}

}  // namespace quillet::window_state
