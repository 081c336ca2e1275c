#include "window_state.h"

#include <gtest/gtest.h>

namespace quillet::window_state {
namespace {

TEST(WindowState, ReadsWhatItWroteAndDefaultsWhatIsMissingOrMalformed) {
  Geometry saved{1000, 700, 40, 60, true};
  EXPECT_EQ(parse(serialize(saved)), saved);
  Geometry unplaced{900, 600, std::nullopt, std::nullopt, false};
  EXPECT_EQ(parse(serialize(unplaced)), unplaced);

  const Geometry defaults;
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

TEST(WindowState, FitsTheSavedWindowOnTheCurrentScreen) {
  const std::vector<Rect> one = {{0, 0, 1600, 1200}};
  const std::vector<Rect> two = {{0, 0, 1600, 1200}, {1600, 0, 1920, 1080}};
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
