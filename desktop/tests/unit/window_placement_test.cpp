// Where new windows go on the screen and the colour they show before their
// page paints.
#include <fstream>
#include <vector>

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
    // The from values are the top left corner of the window before; width and height are the
    // wanted size, and a minimum of 0 means none was given.
    int from_x, from_y, width, height, min_width, min_height;
    ScreenRect area, placed;
  };
  // Each window starts 32 to the right of and below the last. At 432 in a 1600 wide area, 1168
  // remain, above the minimum of 760, so the window is narrowed. At 932 in 1280 only 348 remain,
  // so it keeps 760 and moves back to 520. With no minimum the limit is 320. An empty area gives
  // the plain step with the size unchanged.
  const Case cases[] = {
      {"room to step", 210, 170, 1180, 860, 0, 0, {0, 0, 1600, 1200}, {242, 202, 1180, 860}},
      {"at the right edge: narrower", 400, 100, 1180, 860, 760, 660, {0, 0, 1600, 1200}, {432, 132, 1168, 860}},
      {"a smaller window beside a full-screen one", 0, 27, 800, 600, 0, 0, {0, 27, 1280, 773}, {32, 59, 800, 600}},
      {"a larger one beside a full-screen one: smaller", 0, 27, 1440, 900, 0, 0, {0, 27, 1280, 773},
       {32, 59, 1248, 741}},
      {"no room for its least width: moved back left", 900, 0, 1180, 800, 760, 0, {0, 0, 1280, 800},
       {520, 32, 760, 768}},
      {"no minimum: never below 320", 1100, 0, 800, 600, 0, 0, {0, 0, 1280, 1024}, {960, 32, 320, 600}},
      {"second monitor offset", 2160, 212, 800, 600, 0, 0, {1920, 0, 1280, 1024}, {2192, 244, 800, 600}},
      {"no work area known", 100, 100, 1440, 900, 0, 0, {0, 0, 0, 0}, {132, 132, 1440, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::cascade_in_work_area(c.from_x, c.from_y, c.width, c.height, c.area, c.min_width, c.min_height),
              c.placed);
  }
}

// The right and bottom edges are outside the window, so a point exactly on them is not covered and
// windows that merely touch do not overlap.
bool covers(const ScreenRect& window, int x, int y) {
  return x >= window.x && x < window.x + window.width && y >= window.y && y < window.y + window.height;
}

TEST(WindowPlacement, EveryEarlierWindowKeepsAVisiblePart) {
  // A laptop's work area: the main window fills it, then workspace windows
  // (1440 x 900, at least 760 x 660) and application windows (1180 x 800).
  const ScreenRect area{0, 27, 1280, 873};
  // Centred, the first window starts at x = (1280 - 1180) / 2 = 50. The next starts at 82 and
  // wants 1440, but only 1198 remain, so the chain soon depends on narrowing.
  std::vector<ScreenRect> opened{shell::place_in_work_area(1180, 800, area)};
  for (int i = 0; i < 6; ++i) {
    const bool workspace = i % 2 == 0;
    // A reference into the vector is fine here, because its values are read before push_back can
    // move the elements. It must not be used after that.
    const ScreenRect& last = opened.back();
    opened.push_back(shell::cascade_in_work_area(last.x, last.y, workspace ? 1440 : 1180, workspace ? 900 : 800, area,
                                                 760, 660));
  }
  for (std::size_t i = 0; i < opened.size(); ++i) {
    SCOPED_TRACE(i);
    const ScreenRect& window = opened[i];
    EXPECT_GE(window.x, area.x);
    EXPECT_GE(window.y, area.y);
    EXPECT_LE(window.x + window.width, area.x + area.width);
    EXPECT_LE(window.y + window.height, area.y + area.height);
    // Its top left corner, where its title bar starts, is under no later window.
    for (std::size_t later = i + 1; later < opened.size(); ++later) {
      EXPECT_FALSE(covers(opened[later], window.x, window.y)) << "covered by window " << later;
    }
  }
}

TEST(WindowPlacement, ClampedToTheWorkAreaAndCentred) {
  struct Case {
    const char* name;
    int width, height;
    ScreenRect area, placed;
  };
  // Each direction is handled separately. 1180 in 1600 leaves 420, so x is 210; 1440 does not fit
  // 1280 and is cut to it, while its height of 700 is still centred at 50. The area's own origin
  // is added: 1920 + (1280 - 800) / 2 = 2160. An empty area keeps the wanted size at 0, 0.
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
  // Here either both are set or both are empty, so checking one is enough before reading the two.
  // Two empty colours count as equal.
  return !a || (a->red == b->red && a->green == b->green && a->blue == b->blue && a->alpha == b->alpha);
}

TEST(WindowTheme, EachModeGivesItsFirstFrameColour) {
  struct Case {
    const char* mode;
    std::optional<shell::Rgba8> background, if_dark;
  };
  // Names must match exactly: Day with a capital and an empty mode both fall back to the night
  // colour. Only auto fills the second colour, with the light one as its base.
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
  // The stream is a temporary, so the file is closed and fully written before the next line reads
  // it. Opening it again below empties it first, leaving nothing of the valid JSON behind.
  std::ofstream(folder.path() / "preferences.json") << R"({"language":"en","mode":"day","room_name":""})";
  EXPECT_EQ(stored_mode(folder.path()), "day");
  std::ofstream(folder.path() / "preferences.json") << "not json";
  EXPECT_EQ(stored_mode(folder.path()), "night");
}

}  // namespace
}  // namespace tesmora::desktop
