// A window of its own opened from the main window behaves as a desktop
// window: it opens stepped from the main window rather than on top of it,
// its way back brings the main window forward (opening it again once
// closed) and keeps its own page, and Ctrl+W closes it.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_run.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

const std::string kSpacesTitle = "Your spaces \u2014 Tesmora";
const std::string kMainTitle = "Tesmora";

class SecondaryWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_unique<WebDriver>(std::map<std::string, std::string>{
        {"XDG_DATA_HOME", (folders_ / "data").string()},
        {"XDG_CONFIG_HOME", (folders_ / "config").string()},
        {"HOME", (folders_ / "home").string()},
        {"TESMORA_WORKSPACE_DATA", (folders_ / "ws").string()}});
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), {});
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
    main_handle_ = driver_->get("/window").value.get<std::string>();
  }

  // Closes what this program still shows and waits until it is gone, so no
  // window of it outlives the test (a main window opened again belongs to no
  // driver session, and the next test looks for windows by title).
  void TearDown() override {
    driver_.reset();
    for (const auto& title : {kMainTitle, kSpacesTitle}) {
      for (const auto& window : x_windows_titled(title)) close_x_window(window.id);
    }
    EXPECT_TRUE(eventually([&] { return shown_count(kMainTitle) == 0 && shown_count(kSpacesTitle) == 0; }));
  }

  void switch_to(const std::string& handle) { ASSERT_TRUE(driver_->post("/window", {{"handle", handle}}).ok()); }

  // True when `selector` matches in the current window; false while the
  // page is changing.
  bool shows(const std::string& selector) {
    try {
      return driver_->run("arguments[1](!!document.querySelector(arguments[0]))", nlohmann::json::array({selector})) == true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Opens the spaces window from the main page and switches to it; its handle.
  std::string open_spaces_window() {
    switch_to(main_handle_);
    const auto before = driver_->window_handles();
    const nlohmann::json opened = invoke(*driver_, "workspace_open_window",
                                         {{"space", nullptr}, {"blockConnection", nullptr}, {"vexoRoom", nullptr}});
    EXPECT_TRUE(opened.contains("ok")) << opened.dump();
    const std::string added = driver_->new_window_handle(before);
    EXPECT_FALSE(added.empty()) << "no window opened";
    switch_to(added);
    EXPECT_TRUE(eventually([&] { return shows("main.personal-workspace") && shows("#back-main"); }));
    return added;
  }

  std::optional<XWindowFacts> shown_window(const std::string& title) {
    std::optional<XWindowFacts> found;
    eventually([&] {
      for (const auto& window : x_windows_titled(title)) {
        if (window.viewable) found = window;
      }
      return found.has_value();
    });
    return found;
  }

  // How many shown windows carry `title`.
  static std::size_t shown_count(const std::string& title) {
    std::size_t count = 0;
    for (const auto& window : x_windows_titled(title)) count += window.viewable ? 1 : 0;
    return count;
  }

  std::string address() { return driver_->get("/url").value.get<std::string>(); }

  TempDir folders_;
  std::unique_ptr<WebDriver> driver_;
  std::string main_handle_;
};

TEST_F(SecondaryWindow, OpensSteppedFromTheMainWindowAndItsWayBackBringsTheMainWindowForward) {
  ASSERT_TRUE(eventually([&] { return shows(".main-nav"); }));
  const auto main = shown_window(kMainTitle);
  ASSERT_TRUE(main.has_value());
  open_spaces_window();
  const auto spaces = shown_window(kSpacesTitle);
  ASSERT_TRUE(spaces.has_value());
  // 32 px below the main window (the screen leaves room), not centred on it.
  EXPECT_EQ(spaces->y, main->y + 32) << "main at " << main->x << "," << main->y;
  EXPECT_NE(spaces->x, main->x);

  const std::string page = address();
  focus_x_window(spaces->id);
  ASSERT_TRUE(eventually([&] { return focused_x_window() == spaces->id; }));
  driver_->run("document.getElementById('back-main').click(); arguments[0](true);");
  EXPECT_TRUE(eventually([&] { return focused_x_window() == main->id; }));
  // The spaces window keeps its page and its title.
  EXPECT_EQ(address(), page);
  EXPECT_TRUE(shows("main.personal-workspace"));
  EXPECT_EQ(shown_count(kSpacesTitle), 1u);
  EXPECT_EQ(shown_count(kMainTitle), 1u);
}

TEST_F(SecondaryWindow, TheWayBackOpensTheMainWindowAgainOnceItWasClosed) {
  ASSERT_TRUE(eventually([&] { return shows(".main-nav"); }));
  const std::string spaces = open_spaces_window();
  const auto main = shown_window(kMainTitle);
  ASSERT_TRUE(main.has_value());
  close_x_window(main->id);
  ASSERT_TRUE(eventually([&] { return !driver_->window_handles().contains(main_handle_); }));

  switch_to(spaces);
  driver_->run("document.getElementById('back-main').click(); arguments[0](true);");
  EXPECT_TRUE(eventually([&] { return shown_window(kMainTitle).has_value(); }));
  EXPECT_TRUE(shows("main.personal-workspace"));
}

TEST_F(SecondaryWindow, CtrlWClosesASecondaryWindowButNotTheMainOne) {
  ASSERT_TRUE(eventually([&] { return shows(".main-nav"); }));
  open_spaces_window();
  const auto spaces = shown_window(kSpacesTitle);
  const auto main = shown_window(kMainTitle);
  ASSERT_TRUE(spaces.has_value() && main.has_value());
  press_control_key_in(spaces->id, "w");
  EXPECT_TRUE(eventually([&] { return shown_count(kSpacesTitle) == 0; }));

  switch_to(main_handle_);
  press_control_key_in(main->id, "w");
  // The key reached the main window before this question did; it stays.
  EXPECT_TRUE(shows(".main-nav"));
  EXPECT_EQ(shown_count(kMainTitle), 1u);
}

}  // namespace
}  // namespace tesmora::testing
