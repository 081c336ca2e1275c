/*
 * Checks the two halves of keyboard zoom: key_of() turns a key press with its modifiers into a
 * zoom action, and apply() turns an action and the current level into the next level.
 */
#include "zoom.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillet::zoom {
namespace {

TEST(Zoom, KeysWithControlZoomAndEveryOtherPressPasses) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto shift = GDK_SHIFT_MASK;
  // The state is an int because or-ing GDK masks yields one in C++; it is cast back for the call.
  // MOD2 is Num Lock and is ignored, whereas Alt (MOD1) or Super turns the press into another
  // shortcut that must pass through.
  struct Case {
    const char* name;
    guint keyval;
    int state;
    Key key;
  } cases[] = {
      {"Ctrl+plus", GDK_KEY_plus, ctrl, Key::kIn},
      {"Ctrl+Shift+= gives plus", GDK_KEY_plus, ctrl | shift, Key::kIn},
      {"Ctrl+=", GDK_KEY_equal, ctrl, Key::kIn},
      {"Ctrl+keypad +", GDK_KEY_KP_Add, ctrl, Key::kIn},
      {"Ctrl+minus", GDK_KEY_minus, ctrl, Key::kOut},
      {"Ctrl+keypad -", GDK_KEY_KP_Subtract, ctrl, Key::kOut},
      {"Ctrl+0", GDK_KEY_0, ctrl, Key::kReset},
      {"Ctrl+keypad 0", GDK_KEY_KP_0, ctrl, Key::kReset},
      {"Ctrl+keypad 0 without Num Lock", GDK_KEY_KP_Insert, ctrl, Key::kReset},
      {"Num Lock held does not matter", GDK_KEY_plus, ctrl | GDK_MOD2_MASK, Key::kIn},
      {"plus alone types", GDK_KEY_plus, 0, Key::kNone},
      {"0 alone types", GDK_KEY_0, 0, Key::kNone},
      {"Ctrl+Alt+plus is not ours", GDK_KEY_plus, ctrl | GDK_MOD1_MASK, Key::kNone},
      {"Ctrl+Super+minus is not ours", GDK_KEY_minus, ctrl | GDK_SUPER_MASK, Key::kNone},
      {"Ctrl+1", GDK_KEY_1, ctrl, Key::kNone},
      {"Ctrl+a", GDK_KEY_a, ctrl, Key::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_of(c.keyval, static_cast<GdkModifierType>(c.state)), c.key) << c.name;
}

TEST(Zoom, StepsLikeABrowserWithinTheBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A level between steps moves to the neighbouring one, so 1.05 goes to 1.1 or 1.0. One almost on
  // a step counts as on it: 1.0999 goes in to 1.25, not 1.1. Finite levels out of bounds land on
  // the nearest bound, even when 40 is zoomed out. NaN and infinity are taken as 1.0, giving 1.1
  // inwards and 0.9 outwards.
  struct Case {
    const char* name;
    Key key;
    double from, to;
  } cases[] = {
      {"in from 100 %", Key::kIn, 1.0, 1.1},
      {"in again", Key::kIn, 1.1, 1.25},
      {"out from 100 %", Key::kOut, 1.0, 0.9},
      {"out from 110 %", Key::kOut, 1.1, 1.0},
      {"in at the top stays", Key::kIn, 3.0, 3.0},
      {"out at the bottom stays", Key::kOut, 0.5, 0.5},
      {"in from between steps", Key::kIn, 1.05, 1.1},
      {"out from between steps", Key::kOut, 1.05, 1.0},
      {"in from nearly a step", Key::kIn, 1.0999, 1.25},
      {"in from far above", Key::kIn, 40.0, 3.0},
      {"out from far above", Key::kOut, 40.0, 3.0},
      {"in from far below", Key::kIn, 0.01, 0.5},
      {"out from far below", Key::kOut, -7.0, 0.5},
      {"in from no number", Key::kIn, nan, 1.1},
      {"out from infinity", Key::kOut, inf, 0.9},
      {"reset", Key::kReset, 2.5, 1.0},
      {"another key leaves it", Key::kNone, 1.75, 1.75},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(apply(c.key, c.from), c.to) << c.name;
  double level = 1.0;
  // Repeated steps must come to rest on the bound itself, and from there the way back must reach
  // the other one.
  for (int i = 0; i < 20; ++i) level = step_in(level);
  EXPECT_DOUBLE_EQ(level, kLargest);
  for (int i = 0; i < 20; ++i) level = step_out(level);
  EXPECT_DOUBLE_EQ(level, kSmallest);
}

}  // namespace
}  // namespace quillet::zoom
