// The built front end's Vexo host in the real window: a workspace with an
// installed Vexo (its interface module holding a signed page of the test's)
// and one of its rooms; the room page frames the Vexo's page from the module
// scheme, and the page's requests go through the command bridge, the
// desktop stage and the provider bridge.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "program_run.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/interface_store.hpp"
#include "workspace/vexo_rooms/vexo_rooms.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVexo = "storage-vexo";

// Reports ready, then sends each request once the previous one was
// answered, and shows every answer in #seen.
const std::string kProviderPage = R"HTML(<!doctype html>
<meta charset="utf-8">
<title>fixture vexo</title>
<pre id="seen"></pre>
<script>
  const channel = new URLSearchParams(location.hash.slice(1)).get("bridge");
  const seen = { responses: [] };
  const requests = [
    { path: "app/definition" },
    { path: "room/info" },
    { path: "room/storage/set", data: { key: "draft", value: { text: "hello" } } },
    { path: "room/storage/get", data: { key: "draft" } },
    { path: "settings/get" },
    { path: "room/send", data: { text: "hi" } },
    { path: "host/copy", data: { text: "link" } },
  ];
  const next = () => {
    const request = requests[seen.responses.length];
    if (request) parent.postMessage({ channel, type: "request", id: "r" + seen.responses.length, ...request }, "*");
  };
  window.addEventListener("message", (event) => {
    if (event.source !== parent || !event.data || event.data.channel !== channel) return;
    seen.responses.push(event.data);
    document.getElementById("seen").textContent = JSON.stringify(seen);
    next();
  });
  parent.postMessage({ channel, type: "ready" }, "*");
  next();
</script>
)HTML";

// Installs the Vexo with kProviderPage as its active interface and creates
// one of its rooms; answers the room's id.
std::string seed_workspace(const fs::path& folder) {
  auto definition = vexo_definition(kVexo);
  definition["capabilities"] = {"room.storage"};
  write_vexo_store_definitions(folder, {definition});
  auto ws = workspace::Workspace::open(folder);
  if (!ws) throw std::runtime_error("workspace: " + ws.error().message);
  auto module = workspace::provider_store::provider_interface_module((*ws)->provider_store(), kVexo);
  if (!module) throw std::runtime_error("module: " + module.error().message);
  write_file((*module)->folder() / (sha256_hex(kProviderPage) + ".html"), kProviderPage);
  auto state = workspace::ui_modules::read_interface_state(**module);
  auto held = workspace::ui_modules::lock_interface_module(**module);
  if (!state || !held) throw std::runtime_error("module state unavailable");
  state->trust = publisher_trust();
  state->active = sign_interface_manifest(interface_manifest(kVexo, "1.0.0", kProviderPage, 5));
  if (!workspace::ui_modules::write_interface_state(*held, **module, *state, "checked")) {
    throw std::runtime_error("module state not written");
  }
  auto room = workspace::create_vexo_room(
      *ws, nlohmann::json{{"provider", kVexo}, {"name", "Fixture room"}, {"request_id", "request-native-00001"}});
  if (!room) throw std::runtime_error("room: " + room.error().message);
  return room->at("id");
}

TEST(VexoFrame, ARoomWindowHostsTheVexoThroughTheProviderBridge) {
  const auto built = fs::path(required_env("TESMORA_E2E_FRONTEND")) / "workspace.html";
  ASSERT_TRUE(fs::is_regular_file(built)) << "The front end is not built (" << built << ").";
  TempDir root;
  const std::string room_id = seed_workspace(root / "ws");
  WebDriver driver({{"XDG_DATA_HOME", (root / "data").string()},
                    {"XDG_CONFIG_HOME", (root / "config").string()},
                    {"HOME", (root / "home").string()},
                    {"TESMORA_WORKSPACE_DATA", (root / "ws").string()}});
  // No --e2e-frontend: the program serves the front end it was built with.
  driver.start_session(required_env("TESMORA_E2E_BINARY"), {});
  driver.post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
  ASSERT_TRUE(
      driver.post("/url", {{"url", "tesmora://localhost/workspace.html?view=vexo-room&vexo_room=" + room_id}}).ok());

  // The host shows the frame once the page reported ready.
  const nlohmann::json framed = driver.run(R"JS(
    const done = arguments[0];
    const look = () => {
      const frame = document.querySelector('iframe.module-frame');
      if (!frame || getComputedStyle(frame).visibility !== 'visible') return setTimeout(look, 50);
      done({ src: frame.getAttribute('src'), sandbox: frame.getAttribute('sandbox') });
    };
    look();
  )JS");
  const std::string src = framed.at("src");
  EXPECT_TRUE(src.starts_with("tesmora-module://localhost/app-storage-vexo/" + sha256_hex(kProviderPage) +
                              "/index.html#bridge="))
      << src;
  EXPECT_THAT(src, ::testing::EndsWith("&provider=storage-vexo&native=1&surface=room&room=" + room_id));
  EXPECT_EQ(framed.at("sandbox"), "allow-scripts allow-forms allow-downloads");

  auto frame = driver.post("/element", {{"using", "css selector"}, {"value", "iframe.module-frame"}});
  ASSERT_TRUE(frame.ok()) << frame.value.dump();
  ASSERT_TRUE(driver.post("/frame", {{"id", frame.value}}).ok());
  const nlohmann::json seen = driver.run(R"JS(
    const done = arguments[0];
    const read = () => {
      const text = document.getElementById('seen').textContent;
      if (!text || JSON.parse(text).responses.length < 7) return setTimeout(read, 50);
      done(JSON.parse(text).responses);
    };
    read();
  )JS");
  ASSERT_EQ(seen.size(), 7u) << seen.dump();
  EXPECT_EQ(seen[0]["value"]["id"], kVexo);
  EXPECT_EQ(seen[1]["value"]["id"], room_id);
  EXPECT_EQ(seen[2]["value"], (nlohmann::json{{"saved", true}}));
  EXPECT_EQ(seen[3]["value"], (nlohmann::json{{"text", "hello"}}));
  const nlohmann::json outside{{"code", "module_capability"}, {"message", "This action is outside this Vexo's permissions."}};
  for (int i = 4; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i]["error"], outside);
    EXPECT_FALSE(seen[i].contains("value"));
  }
  driver.post("/frame", {{"id", nullptr}});
  driver.end_session();
}

}  // namespace
}  // namespace tesmora::testing
