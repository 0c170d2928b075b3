// Where new windows go on the screen and the colour they show before their
// page paints.
#include <fstream>

#include <gtest/gtest.h>

#include "shell/window_geometry.hpp"
#include "support/temp_dir.hpp"
#include "windows/window_theme.hpp"

namespace tesmora::desktop {
namespace {

using shell::ScreenRect;

TEST(WindowPlacement, ALaterWindowStepsFromTheOneBeforeWithinTheWorkArea) {
  struct Case {
    const char* name;
    int from_x, from_y, width, height;
    ScreenRect area, placed;
  };
  const Case cases[] = {
      {"room to step", 210, 170, 1180, 860, {0, 0, 1600, 1200}, {242, 202, 1180, 860}},
      {"at the right edge: moved back left only", 400, 100, 1180, 860, {0, 0, 1600, 1200}, {420, 132, 1180, 860}},
      {"a smaller window beside a full-screen one", 0, 27, 800, 600, {0, 27, 1280, 773}, {32, 59, 800, 600}},
      {"both fill the area: they overlap", 0, 27, 1440, 900, {0, 27, 1280, 773}, {0, 27, 1280, 773}},
      {"second monitor offset", 2160, 212, 800, 600, {1920, 0, 1280, 1024}, {2192, 244, 800, 600}},
      {"no work area known", 100, 100, 1440, 900, {0, 0, 0, 0}, {132, 132, 1440, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::cascade_in_work_area(c.from_x, c.from_y, c.width, c.height, c.area), c.placed);
  }
}

TEST(WindowPlacement, ClampedToTheWorkAreaAndCentred) {
  struct Case {
    const char* name;
    int width, height;
    ScreenRect area, placed;
  };
  const Case cases[] = {
      {"fits: centred", 1180, 860, {0, 0, 1600, 1200}, {210, 170, 1180, 860}},
      {"too large on a laptop", 1440, 900, {0, 27, 1280, 773}, {0, 27, 1280, 773}},
      {"too wide only", 1440, 700, {0, 0, 1280, 800}, {0, 50, 1280, 700}},
      {"second monitor offset", 800, 600, {1920, 0, 1280, 1024}, {2160, 212, 800, 600}},
      {"no work area known", 1440, 900, {0, 0, 0, 0}, {0, 0, 1440, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::place_in_work_area(c.width, c.height, c.area), c.placed);
  }
}

bool same(const std::optional<shell::Rgba8>& a, const std::optional<shell::Rgba8>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->red == b->red && a->green == b->green && a->blue == b->blue && a->alpha == b->alpha);
}

TEST(WindowTheme, EachModeGivesItsFirstFrameColour) {
  struct Case {
    const char* mode;
    std::optional<shell::Rgba8> background, if_dark;
  };
  const Case cases[] = {
      {"night", kDarkBackground, std::nullopt},
      {"day", kLightBackground, std::nullopt},
      {"auto", kLightBackground, kDarkBackground},
      {"", kDarkBackground, std::nullopt},
      {"Day", kDarkBackground, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    shell::WindowSpec spec;
    spec.background_if_dark = kLightBackground;  // replaced, never kept
    apply_mode_background(spec, c.mode);
    EXPECT_TRUE(same(spec.background, c.background));
    EXPECT_TRUE(same(spec.background_if_dark, c.if_dark));
  }
}

TEST(WindowTheme, TheStoredModeOrNightWhenThereIsNone) {
  testing::TempDir folder;
  EXPECT_EQ(stored_mode(folder.path()), "night");
  std::ofstream(folder.path() / "preferences.json") << R"({"language":"en","mode":"day","room_name":""})";
  EXPECT_EQ(stored_mode(folder.path()), "day");
  std::ofstream(folder.path() / "preferences.json") << "not json";
  EXPECT_EQ(stored_mode(folder.path()), "night");
}

}  // namespace
}  // namespace tesmora::desktop
