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
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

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
  const nlohmann::json cached = driver.run(R"JS(
    const done = arguments[0];
    const read = () => {
      const room = localStorage.getItem('tesmora.room_name');
      if (room === null) return setTimeout(read, 20);
      done({ language: localStorage.getItem('tesmora.language'), room_name: room,
             native: typeof window.tesmoraShell === 'object' });
    };
    read();
  )JS");
  EXPECT_EQ(cached, (nlohmann::json{{"language", "sk"}, {"room_name", "Stanza nativa 7"}, {"native", true}}));

  // The same request straight through the bridge gives the whole answer.
  const nlohmann::json direct = invoke(driver, "workspace_request", {{"path", "settings/get"}, {"data", nullptr}});
  EXPECT_EQ(direct, (nlohmann::json{{"ok", {{"language", "sk"}, {"mode", "day"}, {"room_name", "Stanza nativa 7"}}}}));

  // The native controls (a select's drop-down list, the dialogs) are drawn
  // in the saved mode, from the start and after each save; the page sees
  // them as its colour scheme.
  const auto dark_controls = [&] {
    return driver.run("arguments[0](matchMedia('(prefers-color-scheme: dark)').matches)") == true;
  };
  EXPECT_FALSE(dark_controls());
  const auto save_mode = [&](const char* mode) {
    return invoke(driver, "workspace_request", {{"path", "settings/set"}, {"data", {{"mode", mode}}}});
  };
  EXPECT_EQ(save_mode("night")["ok"]["mode"], "night");
  EXPECT_TRUE(eventually(dark_controls));
  EXPECT_EQ(save_mode("day")["ok"]["mode"], "day");
  EXPECT_TRUE(eventually([&] { return !dark_controls(); }));
  driver.end_session();
}

// A page handing the bridge data nested far past the reader's cap gets the
// bridge's refusal of an unreadable call; the program keeps serving and the
// next ordinary call is answered.
TEST(BuiltFrontEnd, OverDeepCallDataIsRefusedAndTheWindowKeepsServing) {
  TempDir root;
  const auto workspace = root / "ws";
  std::filesystem::create_directories(workspace);
  {
    std::ofstream out(workspace / "preferences.json");
    out << R"({"language":"sk","mode":"day","room_name":"Hlboko"})";
  }
  WebDriver driver({{"XDG_DATA_HOME", (root / "data").string()},
                    {"XDG_CONFIG_HOME", (root / "config").string()},
                    {"HOME", (root / "home").string()},
                    {"TESMORA_WORKSPACE_DATA", workspace.string()}});
  driver.start_session(required_env("TESMORA_E2E_BINARY"), {});
  driver.post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
  ASSERT_EQ(driver.get("/url").value, "tesmora://localhost/index.html");

  // Straight onto the page-to-bridge channel, as any script of the page can:
  // [ x 200,000 then ] x 200,000 as the notes/save data, and a shallower
  // nesting just past the cap.
  const nlohmann::json raw = driver.run(R"JS(
    const [depths, done] = arguments;
    const answers = new Map();
    const ids = depths.map((_, i) => 910001 + i);
    document.addEventListener('tesmora-shell:reply', (event) => {
      let reply;
      try { reply = JSON.parse(event.detail); } catch (_) { return; }
      if (!ids.includes(reply.id)) return;
      answers.set(reply.id, reply);
      if (answers.size === ids.length) done(ids.map((id) => answers.get(id)));
    });
    depths.forEach((depth, i) => {
      const text = '{"id":' + ids[i] + ',"command":"workspace_request","args":{"path":"notes/save","data":' +
          '['.repeat(depth) + ']'.repeat(depth) + '}}';
      document.dispatchEvent(new CustomEvent('tesmora-shell:request', { detail: text }));
    });
  )JS", nlohmann::json::array({nlohmann::json::array({200'000, 200})}));
  EXPECT_EQ(raw, (nlohmann::json::array({{{"id", 910001}, {"err", "The shell could not read this call."}},
                                         {{"id", 910002}, {"err", "The shell could not read this call."}}})));

  // Through the page's own invoke, with data the page can still serialise.
  const nlohmann::json nested = driver.run(R"JS(
    const done = arguments[0];
    let data = {};
    for (let i = 0; i < 300; i++) data = { inner: data };
    window.tesmoraShell.invoke('workspace_request', { path: 'notes/save', data })
      .then((value) => done({ ok: value }), (error) => done({ err: error }));
  )JS");
  EXPECT_EQ(nested, (nlohmann::json{{"err", "The shell could not read this call."}}));

  const nlohmann::json after = invoke(driver, "workspace_request", {{"path", "settings/get"}, {"data", nullptr}});
  EXPECT_EQ(after, (nlohmann::json{{"ok", {{"language", "sk"}, {"mode", "day"}, {"room_name", "Hlboko"}}}}));
  driver.end_session();
}

}  // namespace
}  // namespace tesmora::testing
