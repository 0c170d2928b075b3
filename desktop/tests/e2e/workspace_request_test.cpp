// The built front end in the real main window: index.html asks for the
// settings through its request function, which goes through the command
// bridge to workspace_request, the desktop stage and the dispatcher, and
// the answer comes from the workspace's preferences.json written before the
// program started.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_run.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"

namespace tesmora::testing {
namespace {

using nlohmann::json;

TEST(BuiltFrontEnd, IndexPageReadsTheNativeSettingsThroughTheBridge) {
  const auto built = std::filesystem::path(required_env("TESMORA_E2E_FRONTEND")) / "index.html";
  ASSERT_TRUE(std::filesystem::is_regular_file(built))
      << "The front end is not built (" << built << "): run scripts/build ci first.";
  TempDir root;
  const auto workspace = root / "ws";
  std::filesystem::create_directories(workspace);
  // Values the page could not have made up: its own defaults are "en" and an
  // empty room name, and its storage starts empty under automation.
  {
    std::ofstream out(workspace / "preferences.json");
    out << R"({"language":"sk","mode":"day","room_name":"Stanza nativa 7"})";
  }
  WebDriver driver({{"XDG_DATA_HOME", (root / "data").string()},
                    {"XDG_CONFIG_HOME", (root / "config").string()},
                    {"HOME", (root / "home").string()},
                    {"TESMORA_WORKSPACE_DATA", workspace.string()}});
  // No --e2e-frontend: the program serves the front end it was built with.
  driver.start_session(required_env("TESMORA_E2E_BINARY"), {});
  driver.post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
  ASSERT_EQ(driver.get("/url").value, "tesmora://localhost/index.html");

  // The page caches what settings/get answered; wait in the page for it.
  const json cached = driver.run(R"JS(
    const done = arguments[0];
    const read = () => {
      const room = localStorage.getItem('tesmora.room_name');
      if (room === null) return setTimeout(read, 20);
      done({ language: localStorage.getItem('tesmora.language'), room_name: room,
             native: typeof window.tesmoraShell === 'object' });
    };
    read();
  )JS");
  EXPECT_EQ(cached, (json{{"language", "sk"}, {"room_name", "Stanza nativa 7"}, {"native", true}}));

  // The same request straight through the bridge gives the whole answer.
  const json direct = invoke(driver, "workspace_request", {{"path", "settings/get"}, {"data", nullptr}});
  EXPECT_EQ(direct, (json{{"ok", {{"language", "sk"}, {"mode", "day"}, {"room_name", "Stanza nativa 7"}}}}));
  driver.end_session();
}

}  // namespace
}  // namespace tesmora::testing
