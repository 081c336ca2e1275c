#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <vector>

// The main window's size, position, maximised state and page zoom, kept per user in a small key
// file.
namespace quillet::window_state {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Geometry {
  int width = 1280, height = 900;  // the content size, in logical pixels
  std::optional<int> x, y;         // the window's position; none lets the system place it
  bool maximized = false;
  double zoom = 1.0;               // the page's zoom level, from 0.5 to 3
  bool operator==(const Geometry&) const = default;
};

// What the key file holds; the defaults for a missing, unreadable or malformed file, and for
// each missing or malformed value.
Geometry parse(const std::string& key_file_text);
std::string serialize(const Geometry& geometry);

// `saved` made to fit the current screen: the work area of the monitor that holds the window's
// centre (else the first, the primary), no larger than it, no smaller than 400 by 300, and placed
// wholly inside it. Without monitors, `saved` as it stands.
Geometry fit_to_screen(Geometry saved, const std::vector<Rect>& work_areas);

// Applies the geometry kept in `file` to `window` before it is first shown, and writes the
// window's last unmaximised size and position, its maximised state and its zoom back to `file`
// when closing it is requested. Answers what was applied (the zoom for the caller to apply).
// Failures to read or write are logged, never fatal.
Geometry remember(GtkWindow* window, const std::filesystem::path& file);

// Notes the page zoom of `window` (one that remember() was given), kept at the next close.
void keep_zoom(GtkWindow* window, double zoom);

}  // namespace quillet::window_state
