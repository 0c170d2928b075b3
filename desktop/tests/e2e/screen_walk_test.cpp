// Every screen reached from the main window alone, by clicking its ways in,
// on a fresh home folder: each page and window passes the screen check, the
// style check, 3:1 for the parts of its controls and a visible label for
// every field at the windows' smallest size in the night and the day theme,
// is marked in its own language, is headed with the name of the card that
// led there, and leaves a screenshot per screen and theme for people to look
// at.
// Also the colour of the main window's first frame at start-up.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/tavrimeno_fake.hpp"
#include "program_run.hpp"
#include "screen_check.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

extern char** environ;

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kMainPage = "tesmora://localhost/index.html";
const std::string kBack = "#back-main";

// A page shown in the main window in place of the main page.
struct PageWay {
  std::string name;  // of the screenshot
  std::string link;  // the main page's link
  std::string shows;  // what the page shows once it is ready
  std::vector<std::string> controls;
  std::string heading;  // the text of "main h1": the card's name
};

// A window of its own.
struct WindowWay {
  std::string name;
  std::string button;
  std::string title;  // the X window's title, empty: read from the spaces
  std::string shows;
  std::vector<std::string> controls;
  bool own_theme = false;  // the personal workspace switches its theme itself
  std::string lang = "en";  // the page's language
  std::string heading_at = "main h1";  // the heading that names the card
  std::string heading;
};

const std::vector<PageWay> kPages = {
    {"apps", "#nav-apps", "main.app-library", {by_name("tab-apps"), kBack}, "Your apps"},
    {"connections", "#nav-canvas", "main.connection-canvas", {"main.connection-canvas button", kBack},
     "Tavrimeno connections"},
    {"store", "#nav-store", "main.vexo-store[data-view=\"store\"]", {".vexo-no-store", kBack}, "Vexo store"},
    {"your-space", "#nav-home", "main.vexo-store[data-view=\"home\"]", {"#store-link", kBack}, "Your space"},
};

std::vector<WindowWay> window_ways(const std::string& personal_title) {
  return {
      {"tavrimeno-room", by_name("nav-tavrimeno"), "Tavrimeno \u2014 Tesmora", "main.tavrimeno-room",
       {by_name("email"), by_name("sign-in"), ".section-index button", kBack}, false, "en", "main h1", "Tavrimeno Room"},
      {"pohoda-room", by_name("nav-pohoda"), "Pohoda \u2014 Tesmora", ".pohoda-host",
       {".pohoda-host details.updates > summary", kBack}, false, "en", "main h1", "Pohoda Room"},
      {"personal-workspace", by_name("nav-spaces"), "Your spaces \u2014 Tesmora", "main.personal-workspace",
       {by_name("page"), by_name("theme"), by_name("space-name"), kBack}, true, "it", "main h1",
       "Spazio di lavoro personale"},
      {"assistant", by_name("nav-assistant"), personal_title, "main.personal-workspace[data-page=\"assistant\"]",
       {by_name("message"), by_name("send"), kBack}, true, "it", ".pw-page h2", "Assistente"},
  };
}

class ScreenWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new PrivateKeyring();
    folders_ = new TempDir();
    fake_ = new TavrimenoFake();
    const auto config = *folders_ / "e2e.json";
    write_file(config, nlohmann::json{{"tavrimeno",
                                       {{"sandbox", fake_->base("sandbox")},
                                        {"production", fake_->base("production")},
                                        {"ca_file", fake_->ca_file().string()}}}}
                           .dump());
    driver_ = new WebDriver({
        {"XDG_DATA_HOME", (*folders_ / "data").string()},
        {"XDG_CONFIG_HOME", (*folders_ / "config").string()},
        {"HOME", (*folders_ / "home").string()},
        {"TESMORA_E2E_CONFIG", config.string()},
        {"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()},
    });
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), {});
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete fake_;
    delete folders_;
    delete keyring_;
  }

  static std::string current_handle() { return driver_->get("/window").value.get<std::string>(); }
  static void switch_to(const std::string& handle) {
    ASSERT_TRUE(driver_->post("/window", {{"handle", handle}}).ok());
  }
  // True when `selector` matches; false too while the page is changing and
  // the driver cannot answer for it yet.
  static bool shows(const std::string& selector) {
    try {
      return !texts_of(*driver_, selector).empty();
    } catch (const std::exception&) {  // a script cut short by the page unloading, or no answer yet
      return false;
    }
  }
  // The page's theme; empty while the page is changing (a mode change can reload it).
  static std::string theme_now() {
    try {
      const auto theme = driver_->run("arguments[0](document.documentElement.dataset.theme)");
      return theme.is_string() ? theme.get<std::string>() : "";
    } catch (const std::exception&) {
      return "";
    }
  }

  // The document's language as <html lang> gives it; empty while the page is changing.
  static std::string lang_now() {
    try {
      const auto lang = driver_->run("arguments[0](document.documentElement.lang)");
      return lang.is_string() ? lang.get<std::string>() : "";
    } catch (const std::exception&) {
      return "";
    }
  }

  // The screen check, the style check and the screenshot of the page shown
  // now, in the language `lang`.
  static void check_screen(const std::string& name, const std::vector<std::string>& controls, const std::string& theme,
                           const std::string& lang) {
    SCOPED_TRACE(name + " in the " + theme + " theme");
    EXPECT_TRUE(eventually([&] { return theme_now() == theme; })) << "the page stays in the " << theme_now() << " theme";
    EXPECT_TRUE(eventually([&] { return lang_now() == lang; })) << "<html lang> is \"" << lang_now() << '"';
    EXPECT_TRUE(screen_fits(*driver_, controls));
    EXPECT_TRUE(follows_theme(*driver_, theme));
    EXPECT_TRUE(controls_contrast(*driver_));
    EXPECT_TRUE(fields_labelled(*driver_));
    save_screenshot(*driver_, name + "-" + theme);
  }

  static void choose_mode(const std::string& mode) {
    click(*driver_, by_name("mode") + " option[value=\"" + mode + "\"]");
  }

  static PrivateKeyring* keyring_;
  static TempDir* folders_;
  static TavrimenoFake* fake_;
  static WebDriver* driver_;
};
PrivateKeyring* ScreenWalk::keyring_ = nullptr;
TempDir* ScreenWalk::folders_ = nullptr;
TavrimenoFake* ScreenWalk::fake_ = nullptr;
WebDriver* ScreenWalk::driver_ = nullptr;

TEST_F(ScreenWalk, EveryScreenFromTheMainWindowInBothThemes) {
  ASSERT_EQ(driver_->get("/url").value, kMainPage);
  const std::string main_handle = current_handle();
  ASSERT_TRUE(show_at_smallest_size(*driver_));
  ASSERT_TRUE(eventually([] { return shows("main.connector-room[data-ready=\"1\"]"); }));

  // The seeded personal space's window is titled with its name.
  const std::string personal = "Personale";
  const auto windows = window_ways(personal + " \u2014 Tesmora");
  const std::vector<std::string> main_controls = {"#nav-apps", "#nav-canvas", "#nav-store", "#nav-home",
                                                  by_name("nav-tavrimeno"), by_name("nav-pohoda"),
                                                  by_name("nav-spaces"), by_name("nav-assistant"), by_name("mode")};
  std::map<std::string, std::string> opened;  // window name -> handle

  for (const std::string mode : {"night", "day"}) {
    const std::string theme = mode == "night" ? "dark" : "light";
    switch_to(main_handle);
    choose_mode(mode);
    check_screen("main", main_controls, theme, "en");

    for (const auto& page : kPages) {
      click(*driver_, page.link);
      ASSERT_TRUE(eventually([&] { return shows(page.shows); })) << page.name;
      check_screen(page.name, page.controls, theme, "en");
      EXPECT_TRUE(wait_for_text(*driver_, "main h1", page.heading)) << page.name;
      click(*driver_, kBack);
      ASSERT_TRUE(eventually([] { return shows(".main-nav"); })) << "back from " << page.name;
    }

    for (const auto& way : windows) {
      SCOPED_TRACE(way.name);
      if (!opened.contains(way.name)) {
        // Opened by clicking its way in on the main page; a new window.
        switch_to(main_handle);
        const auto before = driver_->window_handles();
        click(*driver_, way.button);
        const std::string added = driver_->new_window_handle(before);
        ASSERT_FALSE(added.empty()) << "no window opened";
        opened[way.name] = added;
        switch_to(added);
        ASSERT_TRUE(eventually([&] { return shows(way.shows); }));
        ASSERT_TRUE(show_at_smallest_size(*driver_, way.title));
      } else {
        switch_to(opened[way.name]);
      }
      if (way.own_theme) {
        // The personal workspace opens light and switches with its own button.
        const bool dark = theme_now() == "dark";
        if (dark != (theme == "dark")) click(*driver_, by_name("theme"));
      }
      check_screen(way.name, way.controls, theme, way.lang);
      EXPECT_TRUE(wait_for_text(*driver_, way.heading_at, way.heading));
    }
  }

  // In Slovak the main page says so to screen readers.
  switch_to(main_handle);
  click(*driver_, by_name("language") + " option[value=\"sk\"]");
  EXPECT_TRUE(eventually([] { return lang_now() == "sk"; })) << "<html lang> is \"" << lang_now() << '"';
  click(*driver_, by_name("language") + " option[value=\"en\"]");
  EXPECT_TRUE(eventually([] { return lang_now() == "en"; }));

  // A window's way back brings the main window forward and keeps its own page.
  switch_to(opened.at("tavrimeno-room"));
  click(*driver_, kBack);
  EXPECT_TRUE(eventually([] {
    for (const auto& window : x_windows_titled("Tesmora")) {
      if (window.viewable && window.id == focused_x_window()) return true;
    }
    return false;
  }));
  EXPECT_TRUE(shows("main.tavrimeno-room"));
}

// Starts the program without a driver and reads the main window's pixels
// from the moment it maps: the first colour the whole sample shows is the
// first painted frame.
class ScreenFirstFrame : public ::testing::TestWithParam<std::pair<const char*, unsigned long>> {};

TEST_P(ScreenFirstFrame, TheMainWindowShowsTheThemeColourFromItsFirstFrame) {
  const auto& [mode, colour] = GetParam();
  TempDir home;
  if (std::string(mode) != "none") {
    fs::create_directories(home / "ws");
    write_file(home / "ws" / "preferences.json", nlohmann::json{{"language", "en"}, {"mode", mode}, {"room_name", ""}}.dump());
  }
  const std::string binary = required_env("TESMORA_E2E_BINARY");
  const auto env_text = merged_environment({{"XDG_DATA_HOME", (home / "data").string()},
                                            {"XDG_CONFIG_HOME", (home / "config").string()},
                                            {"HOME", home.path().string()},
                                            {"TESMORA_WORKSPACE_DATA", (home / "ws").string()}});
  std::vector<char*> envp;
  for (const auto& entry : env_text) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
  ASSERT_TRUE(no_x_window_titled("Tesmora")) << "a window of an earlier program stays";
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  std::optional<XWindowFacts> window;
  std::optional<unsigned long> first;
  eventually([&] {
    if (!window && !(window = viewable_x_window("Tesmora"))) return false;
    // A block in the middle: uniform once something painted all of it.
    const auto block = x_window_block(window->id, window->width / 2, window->height / 2, 24, 24);
    if (block.empty()) return false;
    const std::set<unsigned long> seen(block.begin(), block.end());
    // Black is the display's own colour where nothing painted yet.
    if (seen.size() != 1 || *seen.begin() == 0) return false;
    first = *seen.begin();
    return true;
  }, std::chrono::seconds(30));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(window.has_value()) << "the main window never mapped";
  ASSERT_TRUE(first.has_value()) << "the main window never showed one colour";
  EXPECT_EQ(*first, colour) << std::hex << "first frame 0x" << *first << ", the theme's 0x" << colour;
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenFirstFrame,
                         ::testing::Values(std::pair<const char*, unsigned long>{"none", 0x111310},
                                           std::pair<const char*, unsigned long>{"day", 0xF8F9F4}),
                         [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace tesmora::testing
