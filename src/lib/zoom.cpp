#include "zoom.h"

#include <gdk/gdkkeysyms.h>

#include <array>
#include <cmath>

namespace quillet::zoom {
namespace {

constexpr std::array<double, 13> kSteps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                           1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
constexpr double kSlack = 0.005;  // levels this close to a step count as that step

double usable(double level) {
  return std::isfinite(level) ? level : kDefault;
}

struct KeyHook {
  WebKitWebView* view;
  std::function<void(double)> changed;
};

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  const Key key = key_of(event->keyval, static_cast<GdkModifierType>(event->state));
  if (key == Key::kNone) return FALSE;
  auto* hook = static_cast<KeyHook*>(data);
  const double level = apply(key, webkit_web_view_get_zoom_level(hook->view));
  webkit_web_view_set_zoom_level(hook->view, level);
  if (hook->changed) hook->changed(level);
  return TRUE;
}

}  // namespace

Key key_of(guint keyval, GdkModifierType state) {
  constexpr auto kModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK |
                              GDK_HYPER_MASK | GDK_META_MASK;  // Num Lock and the like do not count
  const auto held = state & kModifiers;
  if ((held & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return Key::kNone;
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return Key::kIn;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return Key::kOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      return Key::kReset;
    default:
      return Key::kNone;
  }
}

double step_in(double level) {
  level = usable(level);
  for (double step : kSteps)
    if (step > level + kSlack) return step;
  return kLargest;
}

double step_out(double level) {
  level = usable(level);
  for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it)
    if (*it < level - kSlack) return *it;
  return kSmallest;
}

double apply(Key key, double level) {
  switch (key) {
    case Key::kIn: return step_in(level);
    case Key::kOut: return step_out(level);
    case Key::kReset: return kDefault;
    case Key::kNone: break;
  }
  return level;
}

void attach_keys(GtkWindow* window, WebKitWebView* view, std::function<void(double)> changed) {
  auto* hook = new KeyHook{view, std::move(changed)};
  g_object_set_data_full(G_OBJECT(window), "quillet-zoom-keys", hook,
                         [](gpointer p) { delete static_cast<KeyHook*>(p); });
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), hook);
}

}  // namespace quillet::zoom
