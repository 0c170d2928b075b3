// The program start, its switches and failures, the application library's
// commands and the windows they open, driven in the real program under a
// virtual display: the library and workspace files it writes, the X windows
// it shows, and what an application window's page can do (seen from a fake
// web site on 127.0.0.1).
#include <httplib.h>

#include <filesystem>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"
#include "program_run.hpp"
#include "sqlite/database.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kOnlyTavrimeno = "{\n  \"schema_version\": 1,\n  \"installed\": [\n    \"tavrimeno\"\n  ]\n}";
const std::string kLibraryFailure =
    "Could not start Tesmora: Could not load the Tesmora application library. Its file was kept unchanged.\n";
const std::string kRoomId(64, 'b');

// The folders of one program run: its data home, its workspace folder
// (TESMORA_WORKSPACE_DATA), its configuration home and HOME.
struct RunFolders {
  TempDir root;
  fs::path app_data() const { return root / "data" / "cz.tesmora.desktop"; }
  fs::path workspace() const { return root / "ws"; }
  std::map<std::string, std::string> environment() const {
    return {{"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"HOME", (root / "home").string()},
            {"TESMORA_WORKSPACE_DATA", workspace().string()}};
  }
};

std::vector<std::string> fixture_args(std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--e2e-frontend=" + required_env("TESMORA_E2E_FIXTURES") + "/frontend"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::size_t count_titled(const std::string& title) { return x_windows_titled(title).size(); }

// The window shows while the workspace is still being opened, and the page's
// calls wait for the end of the set-up: once one is answered, every file of
// the start is written.
void wait_for_start(WebDriver& driver) {
  const nlohmann::json answer = invoke(driver, "list_apps", nlohmann::json::object());
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
}

// The fake web workspace of the Tavrimeno application: its sign-in page
// reports what its page can reach, then tries a pop-up, a plain-http page
// and an address with user info before it goes to /done.
class FakeWebWorkspace {
 public:
  FakeWebWorkspace() {
    plain_port_ = plain_.bind_to_any_port("127.0.0.1");
    plain_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
      ++plain_hits_;
      response.set_content("plain", "text/plain");
    });
    plain_thread_ = std::thread([this] { plain_.listen_after_bind(); });
    secure_.route("GET", "/login", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(page(), "text/html");
    });
    secure_.route("POST", "/report", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{}", "application/json");
    });
    secure_.route("GET", "/done", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("done", "text/plain");
    });
  }
  ~FakeWebWorkspace() {
    plain_.stop();
    plain_thread_.join();
  }

  const fs::path& ca_file() const { return secure_.ca_file(); }
  std::string login(const std::string& environment) const { return secure_.origin() + "/login?" + environment; }
  int plain_hits() const { return plain_hits_; }
  // The requests of `path` the site received.
  std::vector<LoggedRequest> received(const std::string& path) const {
    std::vector<LoggedRequest> found;
    for (auto& request : secure_.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

 private:
  std::string page() const {
    const std::string port = std::to_string(secure_.port());
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>web workspace</title></head><body><script>
const report = { bridge: typeof window.tesmoraShell,
  handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tesmora) };
const pause = () => new Promise((resolve) => setTimeout(resolve, 300));
fetch('/report', { method: 'POST', body: JSON.stringify(report) })
  .then(() => { window.open('/popup'); return pause(); })
  .then(() => { location.href = 'http://127.0.0.1:)" + std::to_string(plain_port_) + R"(/plain'; return pause(); })
  .then(() => { location.href = 'https://user:secret@127.0.0.1:)" + port + R"(/userinfo'; return pause(); })
  .then(() => { location.href = '/done'; });
</script></body></html>)";
  }

  LoopbackServer secure_;
  httplib::Server plain_;
  int plain_port_ = 0;
  std::atomic<int> plain_hits_{0};
  std::thread plain_thread_;
};

// One program started on fresh folders for the whole suite.
class ProgramStart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folders_ = new RunFolders();
    site_ = new FakeWebWorkspace();
    const auto config = folders_->root / "e2e.json";
    write_file(config, nlohmann::json{{"tavrimeno",
                                       {{"ca_file", site_->ca_file().string()},
                                        {"web_sandbox", site_->login("sandbox")},
                                        {"web_production", site_->login("production")}}}}
                           .dump());
    auto environment = folders_->environment();
    environment["TESMORA_E2E_CONFIG"] = config.string();
    driver_ = new WebDriver(environment);
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), fixture_args());
    driver_->post("/timeouts", {{"script", 60000}, {"pageLoad", 15000}});
    wait_for_start(*driver_);
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete site_;
    delete folders_;
  }
  static nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    return invoke(*driver_, command, args);
  }
  // Saves a space whose id holds a space and a Vexo room, next to the
  // running program's own connection.
  static void seed_workspace() {
    auto db = sqlite::Database::open(folders_->workspace() / "workspace.sqlite3",
                                     sqlite::OpenMode::read_write_create);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->execute("INSERT OR IGNORE INTO spaces VALUES('my space','M\xC3\xBDj prostor');"
                            "INSERT OR IGNORE INTO vexo_rooms VALUES('" + kRoomId +
                            "','Sklad','acme','[]','2026-01-01T00:00:00.000Z','seed',1);")
                    .has_value());
  }
  static unsigned long main_window() {
    auto main = find_x_window("Tesmora");
    return main ? main->id : 0;
  }

  static RunFolders* folders_;
  static FakeWebWorkspace* site_;
  static WebDriver* driver_;
};
RunFolders* ProgramStart::folders_ = nullptr;
FakeWebWorkspace* ProgramStart::site_ = nullptr;
WebDriver* ProgramStart::driver_ = nullptr;

TEST_F(ProgramStart, FirstStartKeepsItsFilesWhereAsked) {
  EXPECT_EQ(read_file(folders_->app_data() / "apps.json"), kOnlyTavrimeno);
  EXPECT_TRUE(fs::is_regular_file(folders_->workspace() / "workspace.sqlite3"));
  EXPECT_FALSE(fs::exists(folders_->app_data() / "workspace"));

  const nlohmann::json listed = call("list_apps");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_EQ(listed["ok"].size(), 2u);
  EXPECT_EQ(listed["ok"][0]["id"], "tavrimeno");
  EXPECT_EQ(listed["ok"][0]["installed"], true);
  EXPECT_EQ(listed["ok"][1]["id"], "bi");
  EXPECT_EQ(listed["ok"][1]["installed"], false);
  EXPECT_EQ(listed["ok"][1]["launch_url"], nullptr);
}

TEST_F(ProgramStart, LibraryCommandsInstallUninstallAndOpen) {
  const nlohmann::json answers = invoke_all(*driver_, nlohmann::json::array({
      {"install_app", {{"id", "bi"}}},
      {"open_app", {{"id", "tavrimeno"}}},
      {"open_web_workspace", {{"id", "bi"}, {"environment", "production"}}},
      {"uninstall_app", {{"id", "bi"}}},
      {"open_app", {{"id", "bi"}}},
      {"open_web_workspace", {{"id", "bi"}, {"environment", "sandbox"}}},
      {"install_app", {{"id", "crm"}}},
      {"uninstall_app", {{"id", "crm"}}},
  }));
  ASSERT_EQ(answers.size(), 8u) << answers.dump();
  // The desktop state runs them one after the other, in arrival order.
  EXPECT_EQ(answers[0]["ok"]["installed"], true);
  EXPECT_EQ(answers[1], (nlohmann::json{{"ok", {{"id", "tavrimeno"}, {"kind", "native"}}}}));
  EXPECT_EQ(answers[2]["err"]["code"], "application_unavailable");
  EXPECT_EQ(answers[3]["ok"]["installed"], false);
  EXPECT_EQ(answers[4]["err"], (nlohmann::json{{"code", "extension_not_installed"},
                                               {"message", "Install this application in your Tesmora library first."}}));
  EXPECT_EQ(answers[5]["err"]["code"], "extension_not_installed");
  EXPECT_EQ(answers[6]["err"]["code"], "unknown_app");
  EXPECT_EQ(answers[7]["err"]["code"], "unknown_app");
  EXPECT_EQ(read_file(folders_->app_data() / "apps.json"), kOnlyTavrimeno);
}

TEST_F(ProgramStart, SpaceConnectionAndOverviewWindows) {
  ASSERT_NO_FATAL_FAILURE(seed_workspace());
  const std::string overview = "Your spaces \u2014 Tesmora";
  const std::size_t overviews = count_titled(overview);
  EXPECT_EQ(call("workspace_open_window"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(call("workspace_open_window", {{"space", nullptr}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return count_titled(overview) == overviews + 2; }));

  EXPECT_EQ(call("workspace_open_window", {{"space", "my space"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return count_titled("M\xC3\xBDj prostor \u2014 Tesmora") == 1; }));
  EXPECT_EQ(call("workspace_open_window", {{"space", "my space"}, {"blockConnection", "files,money_s3"}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return count_titled("Tavrimeno \u2014 Tesmora") == 1; }));

  struct Refusal {
    nlohmann::json args;
    const char* code;
  };
  const Refusal refusals[] = {
      {{{"space", "nobody"}}, "invalid_space"},
      {{{"space", "nobody"}, {"blockConnection", "all"}}, "invalid_space"},
      {{{"blockConnection", "money_s3,files"}}, "invalid_connection"},
      {{{"vexoRoom", std::string(64, 'B')}}, "room_missing"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.args.dump());
    EXPECT_EQ(call("workspace_open_window", refusal.args)["err"]["code"], refusal.code);
  }
  // Nothing opened for the refusals.
  EXPECT_EQ(count_titled(overview), overviews + 2);
  EXPECT_EQ(count_titled("Tavrimeno \u2014 Tesmora"), 1u);
}

TEST_F(ProgramStart, RoomWindowsAreUniqueAndComeForward) {
  ASSERT_NO_FATAL_FAILURE(seed_workspace());
  struct Case {
    const char* title;
    std::string command;
    nlohmann::json args;
  };
  const Case cases[] = {
      // The space is ignored next to a Vexo room, unknown or not.
      {"Sklad \u2014 Tesmora", "workspace_open_window", {{"vexoRoom", kRoomId}, {"space", "nobody"}}},
      {"Sklad \u2014 Tesmora", "workspace_request", {{"path", "vexos/window/open"}, {"data", {{"room_id", kRoomId}}}}},
      {"Pohoda \u2014 Tesmora", "workspace_request", {{"path", "pohoda/window/open"}, {"data", nlohmann::json::object()}}},
      {"Pohoda \u2014 Tesmora", "workspace_request", {{"path", "pohoda/window/open"}, {"data", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const nlohmann::json expected = c.command == "workspace_request" ? nlohmann::json{{"ok", {{"opened", true}}}} : nlohmann::json{{"ok", nullptr}};
    ASSERT_EQ(call(c.command, c.args), expected);
    ASSERT_TRUE(eventually([&] {
      auto windows = x_windows_titled(c.title);
      return windows.size() == 1 && windows[0].viewable;
    }));
    ASSERT_EQ(call(c.command, c.args), expected);
    auto window = x_windows_titled(c.title);
    ASSERT_EQ(window.size(), 1u);

    // Hidden as minimising does, the focus elsewhere: asked again, the same
    // window shows and takes the focus.
    hide_x_window(window[0].id);
    ASSERT_TRUE(eventually([&] { return !x_windows_titled(c.title).at(0).viewable; }));
    focus_x_window(main_window());
    ASSERT_TRUE(eventually([] { return focused_x_window() == main_window(); }));
    ASSERT_EQ(call(c.command, c.args), expected);
    EXPECT_TRUE(eventually([&] {
      auto now = x_windows_titled(c.title);
      return now.size() == 1 && now[0].id == window[0].id && now[0].viewable &&
             focused_x_window() == window[0].id;
    }));
  }

  const nlohmann::json refused = invoke_all(*driver_, nlohmann::json::array({
      {"workspace_request", {{"path", "pohoda/window/open"}, {"data", {{"connection", "pohoda"}}}}},
      {"workspace_request", {{"path", "vexos/window/open"}}},
      {"workspace_request", {{"path", "vexos/window/open"}, {"data", {{"room_id", std::string(64, 'e')}}}}},
  }));
  ASSERT_EQ(refused.size(), 3u) << refused.dump();
  EXPECT_EQ(refused[0]["err"], (nlohmann::json{{"code", "module_capability"},
                                               {"message", "The Pohoda Room window accepts no destination or connection arguments."}}));
  EXPECT_EQ(refused[1]["err"]["code"], "room_missing");
  EXPECT_EQ(refused[2]["err"]["code"], "room_missing");
}

TEST_F(ProgramStart, WebWorkspaceWindowsAreIsolatedAndCloseWithTheirApplication) {
  const std::string title = "Tavrimeno \u00B7 Tesmora";
  const nlohmann::json sandbox = {{"id", "tavrimeno"}, {"environment", "sandbox"}};
  const nlohmann::json web = {{"ok", {{"id", "tavrimeno"}, {"kind", "web"}}}};
  EXPECT_EQ(call("open_web_workspace", sandbox), web);
  EXPECT_EQ(call("open_web_workspace", sandbox), web);
  EXPECT_TRUE(eventually([&] { return count_titled(title) == 1; }));
  EXPECT_EQ(call("open_web_workspace", {{"id", "tavrimeno"}, {"environment", "production"}}), web);
  EXPECT_TRUE(eventually([&] { return count_titled(title) == 2; }));
  EXPECT_TRUE(fs::is_directory(folders_->app_data() / "webviews" / "internal-tavrimeno-sandbox"));
  EXPECT_TRUE(fs::is_directory(folders_->app_data() / "webviews" / "internal-tavrimeno-production"));

  // Each page reported, tried its three ways out, and ended on /done.
  ASSERT_TRUE(eventually([&] { return site_->received("/done").size() == 2; }, std::chrono::seconds(60)));
  const auto reports = site_->received("/report");
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& report : reports) {
    EXPECT_EQ(nlohmann::json::parse(report.body), (nlohmann::json{{"bridge", "undefined"}, {"handler", false}}));
  }
  EXPECT_TRUE(site_->received("/popup").empty());
  EXPECT_TRUE(site_->received("/userinfo").empty());
  EXPECT_EQ(site_->plain_hits(), 0);

  const nlohmann::json removed = call("uninstall_app", {{"id", "tavrimeno"}});
  EXPECT_EQ(removed["ok"]["installed"], false) << removed.dump();
  EXPECT_TRUE(eventually([&] { return count_titled(title) == 0; }));
  EXPECT_EQ(call("open_web_workspace", sandbox)["err"]["code"], "extension_not_installed");
  EXPECT_EQ(call("install_app", {{"id", "tavrimeno"}})["ok"]["installed"], true);
  EXPECT_EQ(read_file(folders_->app_data() / "apps.json"), kOnlyTavrimeno);
}

// A program started with `args` on `folders`, for one check, then ended.
class Session {
 public:
  Session(const RunFolders& folders, const std::vector<std::string>& args) : driver_(folders.environment()) {
    driver_.start_session(required_env("TESMORA_E2E_BINARY"), fixture_args(args));
  }
  WebDriver& driver() { return driver_; }

 private:
  WebDriver driver_;
};

TEST(StartSwitches, LibraryLeavesAnExistingFileAndPohodaOpensThePohodaView) {
  RunFolders folders;
  const std::string stored = R"({"schema_version":1,"installed":["bi"]})";
  fs::create_directories(folders.app_data());
  write_file(folders.app_data() / "apps.json", stored);
  {
    Session session(folders, {"--library", "--pohoda"});
    EXPECT_TRUE(eventually([&] {
      return session.driver().get("/url").value == "tesmora://localhost/workspace.html?view=pohoda";
    }));
    EXPECT_EQ(read_file(folders.app_data() / "apps.json"), stored);
  }
  // Without --library the Tavrimeno application is installed again.
  Session session(folders, {});
  wait_for_start(session.driver());
  EXPECT_EQ(read_file(folders.app_data() / "apps.json"),
            "{\n  \"schema_version\": 1,\n  \"installed\": [\n    \"bi\",\n    \"tavrimeno\"\n  ]\n}");
  EXPECT_EQ(session.driver().get("/url").value, "tesmora://localhost/index.html");
}

TEST(StartSwitches, LibraryStillCreatesAMissingFile) {
  RunFolders folders;
  Session session(folders, {"--library"});
  wait_for_start(session.driver());
  EXPECT_EQ(read_file(folders.app_data() / "apps.json"), kOnlyTavrimeno);
}

TEST(StartSwitches, AStorePolicyAmongTheResourcesInitialisesTheVexoStore) {
  RunFolders folders;
  TempDir resources;
  const auto registry = vexo_registry("https://store.example/catalog/latest.json");
  const nlohmann::ordered_json policy{{"schema", 2},
                                      {"registry", registry},
                                      {"catalog", vexo_catalog(3, nlohmann::ordered_json::array({vexo_definition()}))}};
  write_file(resources.path() / "provider-publishers.json", policy.dump());
  Session session(folders, {"--e2e-resources=" + resources.path().string()});
  // The start applies the policy before it answers the page.
  wait_for_start(session.driver());
  const auto store = folders.workspace() / "provider-store";
  const nlohmann::json state = nlohmann::json::parse(read_file(store / "state-2.json"));
  EXPECT_EQ(state["registry"], nlohmann::json::parse(registry.dump()));
  EXPECT_EQ(state["catalog"]["revision"], 3);
  std::vector<std::string> receipts;
  for (const auto& entry : fs::directory_iterator(store)) {
    if (entry.path().filename().string().starts_with("receipt-")) {
      receipts.push_back(nlohmann::json::parse(read_file(entry.path()))["action"]);
    }
  }
  EXPECT_EQ(receipts, std::vector<std::string>{"store_initialized"});
}

TEST(StartSwitches, ABiStoreThatCannotOpenIsKeptAndAnsweredByUninstall) {
  RunFolders folders;
  // A link in place of the BI folder: the store refuses it, the start goes on.
  fs::create_directories(folders.app_data());
  fs::create_directory_symlink(folders.root.path(), folders.app_data() / "bi");
  Session session(folders, {});
  const nlohmann::json answers = invoke_all(session.driver(), nlohmann::json::array({
      {"install_app", {{"id", "bi"}}},
      {"uninstall_app", {{"id", "bi"}}},
      {"list_apps", nlohmann::json::object()},
  }));
  ASSERT_EQ(answers.size(), 3u) << answers.dump();
  EXPECT_EQ(answers[0]["ok"]["installed"], true);
  EXPECT_EQ(answers[1]["err"], (nlohmann::json{{"code", "bi_store_error"},
                                               {"message", "Could not read or save the encrypted BI connection. Try again."}}));
  EXPECT_EQ(answers[2]["ok"][1]["installed"], true);
}

TEST(FailedStart, AnUnusableLibraryStopsTheStartAndIsKept) {
  const std::string third_key = R"({"schema_version": 1, "installed": [], "x": 1})";
  const std::string duplicate = R"({"schema_version": 1, "installed": [], "installed": []})";
  const std::string unknown = R"({"schema_version": 1, "installed": ["crm"]})";
  const std::string oversized = "{\"schema_version\": 1, \"installed\": []" + std::string(65'536, ' ') + "}";
  for (const std::string* text : {&oversized, &third_key, &duplicate, &unknown}) {
    SCOPED_TRACE(text->substr(0, 60));
    RunFolders folders;
    fs::create_directories(folders.app_data());
    write_file(folders.app_data() / "apps.json", *text);
    const auto run = run_program(required_env("TESMORA_E2E_BINARY"), fixture_args(), folders.environment());
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_THAT(run.err, ::testing::HasSubstr(kLibraryFailure));
    EXPECT_EQ(read_file(folders.app_data() / "apps.json"), *text);
  }
}

// Closing the main window of a page that talks through the bridge ends the
// program cleanly (under the sanitizers: with no report, which would end it
// with another status), both while its calls are in flight and once it has
// gone quiet long enough for WebKit to let its script context go (WebKit
// does that 10 s after the last bridge message, on the main loop; the
// context's JavaScript VM ends there).
TEST(ProgramEnd, ClosingTheWindowOfABridgedPageEndsCleanly) {
  // A front end whose page keeps forty calls in flight, answered on the
  // main thread and on the command threads, until 400 are answered.
  TempDir frontend;
  write_file(frontend.path() / "index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>busy</title>"
             "<script type=\"module\" src=\"/app.js\"></script></head><body></body></html>");
  write_file(frontend.path() / "app.js", R"JS(
const shell = window.tesmoraShell;
const commands = ['list_apps', 'plugin:app|version'];
let answered = 0;
const keep = (n) => {
  if (answered >= 400) return;
  const next = () => { ++answered; keep(n + 1); };
  shell.invoke(commands[n % 2], {}).then(next, next);
};
for (let i = 0; i < 40; ++i) keep(i);
)JS");
  struct Case {
    const char* when;
    std::chrono::seconds wait;  // after the window shows
  };
  const Case cases[] = {
      {"at once, its calls held at the start gate or in flight", std::chrono::seconds(0)},
      {"after the page has been quiet for more than 10 s", std::chrono::seconds(16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    ASSERT_TRUE(no_x_window_titled("Tesmora")) << "a window of an earlier program stays";
    RunFolders folders;
    ProgramRun run;
    std::thread program([&] {
      run = run_program(required_env("TESMORA_E2E_BINARY"), {"--e2e-frontend=" + frontend.path().string()},
                        folders.environment());
    });
    std::optional<XWindowFacts> window;
    const bool shown = eventually([&] { return (window = viewable_x_window("Tesmora")).has_value(); });
    if (shown) {
      std::this_thread::sleep_for(c.wait);
      close_x_window(window->id);
    }
    program.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("Sanitizer")));
    EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("runtime error")));
  }
}

TEST(ShutdownMode, StopsWithoutAWindowAndPrintsNothing) {
  RunFolders folders;
  // The folder sync connector is installed but stopped; the policy comes
  // from the resources the program is given.
  const auto& entry = workspace::kFolderSyncConnector;
  const auto release = build_test_connector_release(entry, "2.0.0");
  const auto connector_folder = folders.app_data() / "connectors" / std::string(entry.id);
  install_test_release(connector_folder / "2.0.0", release);
  write_file(connector_folder / "state.json",
             R"({"installed":true,"active":)" + release.envelope.dump() + "}");
  TempDir resources;
  write_file(resources.path() / "connectors.json", policy_json({builtin_listing_json(entry)}).dump());

  const auto run = run_program(
      required_env("TESMORA_E2E_BINARY"),
      fixture_args({"--pohoda", "--e2e-resources=" + resources.path().string(), "--connector-shutdown", "--library"}),
      folders.environment());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  std::vector<std::string> steps;
  for (const auto& call : read_call_log(folders.app_data() / "connector-data" / std::string(entry.id))) {
    steps.push_back(call["argv"].back().get<std::string>());
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"--session", "off"}));
  // No configuration, no workspace, no library; the lock files stand.
  EXPECT_FALSE(fs::exists(folders.workspace()));
  EXPECT_FALSE(fs::exists(folders.app_data() / "apps.json"));
  EXPECT_TRUE(fs::exists(folders.app_data() / "connectors" / "pohoda" / "writer.lock"));
}

}  // namespace
}  // namespace tesmora::testing
