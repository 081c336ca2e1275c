#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

// Page zoom from the keyboard, in a browser's steps: Ctrl+plus (also Ctrl+= and the keypad's +)
// zooms in, Ctrl+minus out, Ctrl+0 back to 100 %.
namespace quillet::zoom {

inline constexpr double kDefault = 1.0;
inline constexpr double kSmallest = 0.5;
inline constexpr double kLargest = 3.0;

enum class Key { kNone, kIn, kOut, kReset };

// What a key press asks of the zoom: Control held (Shift allowed, no Alt or Super), and one of
// the keys above; kNone for every other press.
Key key_of(guint keyval, GdkModifierType state);

// The next step above or below `level`, kept within kSmallest..kLargest; a level that is no
// number (NaN, infinite) counts as kDefault.
double step_in(double level);
double step_out(double level);

// The level after `key` from `level` (kDefault for kReset; `level` for kNone).
double apply(Key key, double level);

// Zooms `view` on the zoom keys pressed in `window`, and tells `changed` every new level.
void attach_keys(GtkWindow* window, WebKitWebView* view, std::function<void(double)> changed);

}  // namespace quillet::zoom
