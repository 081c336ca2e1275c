/*
 * Covers the saved window geometry in two stages: text is parsed back into a Geometry, with
 * defaults for what cannot be used, and that Geometry is then fitted to the monitors present. Each
 * test runs a table of named cases and prints the name on failure.
 */
#include "window_state.h"

#include <gtest/gtest.h>

namespace quillet::window_state {
namespace {

TEST(WindowState, ReadsWhatItWroteAndDefaultsWhatIsMissingOrMalformed) {
  Geometry saved{1000, 700, 40, 60, true};
  EXPECT_EQ(parse(serialize(saved)), saved);
  // A window without a known position has to survive the round trip without gaining one.
  Geometry unplaced{900, 600, std::nullopt, std::nullopt, false};
  EXPECT_EQ(parse(serialize(unplaced)), unplaced);

  const Geometry defaults;
  // Width and height stand or fall together: width=-5 beside a usable height=700 still expects the
  // full defaults. Likewise x=10 without y leaves no position, though the size is kept.
  struct Case {
    const char* name;
    std::string text;
    Geometry expected;
  } cases[] = {
      {"empty", "", defaults},
      {"not a key file", "\x00\xff garbage", defaults},
      {"other group", "[other]\nwidth=10\n", defaults},
      {"words for numbers", "[window]\nwidth=wide\nheight=tall\n", defaults},
      {"negative size", "[window]\nwidth=-5\nheight=700\n", defaults},
      {"zero size", "[window]\nwidth=0\nheight=0\n", defaults},
      {"beyond any screen", "[window]\nwidth=99999999999\nheight=700\n", defaults},
      {"half a position", "[window]\nwidth=800\nheight=600\nx=10\n",
       {800, 600, std::nullopt, std::nullopt, false}},
      {"bad flag", "[window]\nmaximized=perhaps\n", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.name;
}

TEST(WindowState, KeepsTheZoomAndRefusesZoomsThatAreNoneOfOurs) {
  Geometry zoomed;
  zoomed.zoom = 1.25;
  EXPECT_EQ(parse(serialize(zoomed)).zoom, 1.25);
  // A zoom outside the bounds is dropped, not clamped: 50 gives 1.0, while 3 is still accepted.
  // When the key occurs twice the last one counts.
  struct Case {
    const char* name;
    std::string text;
    double zoom;
  } cases[] = {
      {"kept", "[window]\nzoom=1.5\n", 1.5},
      {"missing", "[window]\nwidth=800\n", 1.0},
      {"a word", "[window]\nzoom=big\n", 1.0},
      {"a comma for the decimal point", "[window]\nzoom=1,5\n", 1.0},
      {"not a number", "[window]\nzoom=nan\n", 1.0},
      {"infinite", "[window]\nzoom=inf\n", 1.0},
      {"beyond any double", "[window]\nzoom=1e999\n", 1.0},
      {"zero", "[window]\nzoom=0\n", 1.0},
      {"negative", "[window]\nzoom=-2\n", 1.0},
      {"too large", "[window]\nzoom=50\n", 1.0},
      {"too small", "[window]\nzoom=0.1\n", 1.0},
      {"the largest", "[window]\nzoom=3\n", 3.0},
      {"empty", "[window]\nzoom=\n", 1.0},
      {"twice: the last", "[window]\nzoom=1.1\nzoom=2\n", 2.0},
      {"a huge value", "[window]\nzoom=" + std::string(100000, '9') + "\n", 1.0},
  };
  // Exact comparison works because the kept values 1.5, 2 and 3 have exact binary forms.
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).zoom, c.zoom) << c.name;
}

TEST(WindowState, FitsTheSavedWindowOnTheCurrentScreen) {
  const std::vector<Rect> one = {{0, 0, 1600, 1200}};
  // The second monitor spans x from 1600 to 3520, so a window 1000 wide at x=2000 ends at 3000 and
  // stays put.
  const std::vector<Rect> two = {{0, 0, 1600, 1200}, {1600, 0, 1920, 1080}};
  // Size is settled before position. A 1000 wide window at x=1500 would end at 2500 on a 1600 wide
  // screen, so it moves to 1600 - 1000 = 600. A 3000x2000 window shrinks to 1600x1200 and then
  // fits only at 0,0. Sizes below 400x300 grow to that, and with no monitors nothing changes.
  struct Case {
    const char* name;
    Geometry saved;
    std::vector<Rect> areas;
    Geometry expected;
  } cases[] = {
      {"fits already", {1000, 700, 100, 50, false}, one, {1000, 700, 100, 50, false}},
      {"no position kept", {1000, 700, {}, {}, true}, one, {1000, 700, {}, {}, true}},
      {"larger than the screen", {3000, 2000, 10, 10, false}, one, {1600, 1200, 0, 0, false}},
      {"off the right edge", {1000, 700, 1500, 100, false}, one, {1000, 700, 600, 100, false}},
      {"above and left", {1000, 700, -400, -300, false}, one, {1000, 700, 0, 0, false}},
      {"monitor now gone", {1000, 700, 2000, 100, false}, one, {1000, 700, 600, 100, false}},
      {"on the second monitor", {1000, 700, 2000, 100, false}, two, {1000, 700, 2000, 100, false}},
      {"too small", {50, 20, 10, 10, false}, one, {400, 300, 10, 10, false}},
      {"no monitors", {3000, 2000, 5, 5, false}, {}, {3000, 2000, 5, 5, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_screen(c.saved, c.areas), c.expected) << c.name;
}

}  // namespace
}  // namespace quillet::window_state
