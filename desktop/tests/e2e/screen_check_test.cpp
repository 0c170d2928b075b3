// The screen check itself, on pages made up for each case in the real
// window at its smallest size: each fault it exists to find is found, and a
// page without them passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_run.hpp"
#include "screen_check.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

TEST(ScreenCheck, FindsAFlatScreenSidewaysScrollAndControlsOutsideTheWidth) {
  TempDir home;
  WebDriver driver({{"XDG_DATA_HOME", (home / "data").string()},
                    {"XDG_CONFIG_HOME", (home / "config").string()},
                    {"HOME", home.path().string()},
                    {"TESMORA_WORKSPACE_DATA", (home / "ws").string()}});
  driver.start_session(required_env("TESMORA_E2E_BINARY"),
                       {"--e2e-frontend=" + required_env("TESMORA_E2E_FIXTURES") + "/frontend"});
  driver.post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
  // Sized by the X server as a window manager would, the page follows; the
  // check brings the window back to its smallest size.
  auto window = find_x_window("Tesmora");
  ASSERT_TRUE(window.has_value());
  // The toolkit may still apply a size of its own just after the window maps,
  // which would undo a single resize: ask again while the window is not
  // 1000 px wide.
  EXPECT_TRUE(eventually([&] {
    for (const auto& now : x_windows_titled("Tesmora")) {
      if (now.id == window->id && now.width != 1000) resize_x_window(window->id, 1000, 700);
    }
    return driver.run("arguments[0](innerWidth)") == 1000;
  }));
  ASSERT_TRUE(show_at_smallest_size(driver));
  EXPECT_EQ(find_x_window("Tesmora")->width, kSmallestWidth);

  const std::string text = "<p>Some text of the page, long enough to draw a few hundred pixels of glyphs.</p>";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> controls;
    const char* problem;  // nullptr: the screen fits
  } cases[] = {
      {"fits", text + "<button id=\"go\">Go</button>", {"#go", "p"}, nullptr},
      {"flat", "", {}, "one flat colour"},
      {"sideways", text + "<div style=\"width: 1200px; height: 4px\"></div>", {}, "scrolls sideways"},
      // Fixed boxes do not widen the document: only the control check sees it.
      {"outside", text + "<button id=\"go\" style=\"position: fixed; left: 700px; width: 200px\">Go</button>",
       {"#go"}, "#go spans 700..900 px, outside the width 760"},
      {"missing", text, {"#go"}, "#go is not shown"},
      {"hidden", text + "<button id=\"go\" style=\"display: none\">Go</button>", {"#go"}, "#go is not shown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json shown = driver.run(R"JS(
      const [body, done] = arguments;
      document.body.style.margin = '8px';
      document.body.innerHTML = body;
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    )JS", nlohmann::json::array({c.body}));
    ASSERT_EQ(shown, true);
    const auto result = screen_fits(driver, c.controls);
    if (c.problem == nullptr) {
      EXPECT_TRUE(result);
    } else {
      EXPECT_FALSE(result);
      EXPECT_THAT(result.message(), ::testing::HasSubstr(c.problem));
    }
  }
}

}  // namespace
}  // namespace tesmora::testing
