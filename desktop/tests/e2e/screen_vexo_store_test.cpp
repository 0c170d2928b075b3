// The Vexo store and "Your space" of the built front end in the real main
// window at the window's smallest size, and a saved Vexo room opened from the
// store's room list into a window of its own.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_run.hpp"
#include "screen_check.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kStorePage = "tesmora://localhost/workspace.html?view=store";
const std::string kHomePage = "tesmora://localhost/workspace.html?view=home";

class ScreenVexoStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto built = fs::path(required_env("TESMORA_E2E_FRONTEND")) / "workspace.html";
    ASSERT_TRUE(fs::is_regular_file(built)) << "The front end is not built (" << built << ").";
    folders_ = new TempDir();
    driver_ = new WebDriver({{"XDG_DATA_HOME", (*folders_ / "data").string()},
                             {"XDG_CONFIG_HOME", (*folders_ / "config").string()},
                             {"HOME", (*folders_ / "home").string()},
                             {"TESMORA_WORKSPACE_DATA", (*folders_ / "ws").string()}});
    // No --e2e-frontend: the program serves the front end it was built with.
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), {});
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
    ASSERT_TRUE(driver_->post("/url", {{"url", kStorePage}}).ok());
    ASSERT_TRUE(show_at_smallest_size(*driver_));
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete folders_;
  }

  // Loads `address` and waits until its store page has its first answers.
  static void show(const std::string& address) {
    ASSERT_TRUE(driver_->post("/url", {{"url", address}}).ok());
    ASSERT_TRUE(eventually([] { return !texts_of(*driver_, "main.vexo-store[data-ready=\"1\"]").empty(); }));
  }

  static TempDir* folders_;
  static WebDriver* driver_;
};
TempDir* ScreenVexoStore::folders_ = nullptr;
WebDriver* ScreenVexoStore::driver_ = nullptr;

TEST_F(ScreenVexoStore, StoreAndHomeFitAtTheSmallestSize) {
  show(kStorePage);
  EXPECT_TRUE(wait_for_text(*driver_, "main.vexo-store h1", "Vexo store"));
  // This copy has no store policy: one sentence says so, with no refresh that could only fail.
  EXPECT_TRUE(wait_for_text(*driver_, ".vexo-no-store",
                            "This copy of Tesmora has no store configured, so there is no catalogue to show. "
                            "Vexos already installed stay available."));
  EXPECT_TRUE(texts_of(*driver_, ".vexo-last-error, " + by_name("refresh")).empty());
  EXPECT_TRUE(screen_fits(*driver_, {".vexo-no-store", "main.vexo-store h1", ".vexo-rooms h2"}));

  show(kHomePage);
  EXPECT_TRUE(wait_for_text(*driver_, "main.vexo-store h1", "Your space"));
  EXPECT_TRUE(screen_fits(*driver_, {"#store-link", "main.vexo-store h1", ".vexo-rooms h2"}));
}

TEST_F(ScreenVexoStore, OpeningASavedRoomBringsUpItsOwnWindow) {
  show(kStorePage);
  const nlohmann::json created = invoke(*driver_, "workspace_request",
                                        {{"path", "vexos/rooms/create"},
                                         {"data",
                                          {{"provider", "tavrimeno"},
                                           {"name", "Quarter close"},
                                           {"layers", nlohmann::json::array({"tavrimeno", "pohoda"})},
                                           {"request_id", "screen-vexo-room-0001"}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string room_id = created["ok"]["id"].get<std::string>();

  // The list is read again when the window regains focus.
  driver_->run("window.dispatchEvent(new Event('focus')); arguments[0](true);");
  const std::string room = "li[data-room=\"" + room_id + "\"]";
  ASSERT_TRUE(wait_for_text(*driver_, room + " .vexo-room-name", "Quarter close"));
  EXPECT_TRUE(screen_fits(*driver_, {room + " " + by_name("open-room")}));

  click(*driver_, room + " " + by_name("open-room"));
  const std::string title = "Quarter close \u2014 Tesmora";
  EXPECT_TRUE(eventually([&] {
    auto window = find_x_window(title);
    return window && window->viewable;
  })) << "no window titled " << title;
  EXPECT_TRUE(find_x_window("Tesmora").has_value());
}

}  // namespace
}  // namespace tesmora::testing
