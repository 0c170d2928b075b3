// "index.html" of the built front end, the connector room, in the real main
// window at the window's smallest size, in English and in Slovak. The two
// sync connectors are installed and run the test connector program, whose
// "state" answer names the folder the room shares; a folder picked through
// the folder sync's chooser (a scripted dialog) is then placed for the other
// selected connector.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_run.hpp"
#include "screen_check.hpp"
#include "scripted_dialogs.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "webdriver.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_start_stop.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_steps.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kConnectorRoomPage = "tesmora://localhost/index.html";
constexpr std::string_view kVersion = "2.0.0";

const workspace::BuiltinConnector* const kSyncConnectors[] = {&workspace::kFolderSyncConnector,
                                                              &workspace::kDazeRaDuduConnector};

std::string page(const workspace::BuiltinConnector& entry) {
  return "section[data-package=\"" + std::string(entry.package) + "\"]";
}

// The listing of `entry` whose app is the connector's own package (so the
// room's acts pass) and whose feed is a closed loopback port: nothing here
// asks a feed, and nothing could reach the network if it did.
nlohmann::json listing(const workspace::BuiltinConnector& entry) {
  auto value = nlohmann::json(builtin_listing_json(entry));
  value["feed_url"] = "http://127.0.0.1:9/" + std::string(entry.id) + "/latest.json";
  value["used_by"] = nlohmann::json::array({{{"app", entry.package}, {"layer", entry.state_key}}});
  return value;
}

class ScreenConnectorRoom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto built = fs::path(required_env("TESMORA_E2E_FRONTEND")) / "index.html";
    ASSERT_TRUE(fs::is_regular_file(built)) << "The front end is not built (" << built << ").";
    keyring_ = new PrivateKeyring();
    folders_ = new TempDir();
    fs::create_directories(shared_folder());
    fs::create_directories(resources());

    nlohmann::json policy = {{"schema", 1}, {"connectors", nlohmann::json::array()}};
    for (const auto* entry : kSyncConnectors) policy["connectors"].push_back(listing(*entry));
    write_file(resources() / "connectors.json", policy.dump());
    for (const auto* entry : kSyncConnectors) ASSERT_NO_FATAL_FAILURE(install_and_start(*entry, policy.dump()));

    const auto config = *folders_ / "e2e.json";
    write_file(config, nlohmann::json{{"dialog_answers", dialog_file().string()}}.dump());
    driver_ = new WebDriver({{"XDG_DATA_HOME", (*folders_ / "data").string()},
                             {"XDG_CONFIG_HOME", (*folders_ / "config").string()},
                             {"HOME", (*folders_ / "home").string()},
                             {"TESMORA_WORKSPACE_DATA", (*folders_ / "ws").string()},
                             {"TESMORA_E2E_CONFIG", config.string()},
                             {"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()}});
    // No --e2e-frontend: the program serves the front end it was built with.
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), {"--e2e-resources=" + resources().string()});
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
    ASSERT_TRUE(driver_->post("/url", {{"url", kConnectorRoomPage}}).ok());
    ASSERT_TRUE(show_at_smallest_size(*driver_));
  }
  static void TearDownTestSuite() {
    delete driver_;
    for (const auto* entry : kSyncConnectors) stop_test_instance(data_folder(*entry));
    delete folders_;
    delete keyring_;
  }

  static fs::path app_data() { return *folders_ / "data" / "cz.tesmora.desktop"; }
  static fs::path resources() { return *folders_ / "resources"; }
  static fs::path shared_folder() { return *folders_ / "Doklady na odoslanie"; }
  // Where each test scripts its folder dialogs' answers.
  static fs::path dialog_file() { return *folders_ / "dialog-answers.json"; }
  static fs::path data_folder(const workspace::BuiltinConnector& entry) {
    return app_data() / "connector-data" / std::string(entry.id);
  }

  // Installs release 2.0.0 of the test connector where the program keeps
  // `entry`, accepted with the listing's permissions, and starts its
  // instance through a handle on the same folders. The instance answers
  // "state" with the section the room reads.
  static void install_and_start(const workspace::BuiltinConnector& entry, const std::string& policy) {
    const auto release = build_test_connector_release(entry, kVersion);
    const auto folder = app_data() / "connectors" / std::string(entry.id);
    install_test_release(folder / std::string(kVersion), release);
    write_file(folder / "state.json", nlohmann::json{{"installed", true},
                                                     {"permissions", listing(entry)["permissions"]},
                                                     {"active", nlohmann::json(release.envelope)}}
                                          .dump());
    const nlohmann::json section = {{"busy", false}, {"folder", shared_folder().string()}, {"language", "en"},
                                    {"actions", {"refresh"}}};
    write_knobs(data_folder(entry), {{"replies", {{"state", {{"body", section}}}}}});
    auto handle = workspace::create_connector(
        entry, {app_data() / "connectors", data_folder(entry), std::nullopt}, workspace::make_process_launcher(entry));
    ASSERT_TRUE(handle) << handle.error().code;
    ASSERT_TRUE((*handle)->apply_policy(policy));
    const auto manifest = workspace::verified_release(**handle, workspace::load_connector_state(**handle)->active);
    ASSERT_TRUE(manifest);
    const auto started = workspace::start_connector(*handle, kVersion, *manifest);
    ASSERT_TRUE(started) << started.error().code << " " << started.error().message;
  }

  // The bodies of the "place" requests the instance of `entry` received.
  static std::vector<nlohmann::json> placed(const workspace::BuiltinConnector& entry) {
    std::vector<nlohmann::json> bodies;
    for (const auto& call : read_call_log(data_folder(entry))) {
      if (call.value("request", "") == "POST" && call.value("path", "") == "place") bodies.push_back(call["body"]);
    }
    return bodies;
  }

  static void choose_language(const std::string& language, const std::string& heading) {
    click(*driver_, "select[name=\"language\"] option[value=\"" + language + "\"]");
    ASSERT_TRUE(wait_for_text(*driver_, page(workspace::kFolderSyncConnector) + " h2", heading));
  }

  static PrivateKeyring* keyring_;
  static TempDir* folders_;
  static WebDriver* driver_;
};
PrivateKeyring* ScreenConnectorRoom::keyring_ = nullptr;
TempDir* ScreenConnectorRoom::folders_ = nullptr;
WebDriver* ScreenConnectorRoom::driver_ = nullptr;

const std::vector<std::string> kRoomControls = {
    "select[name=\"language\"]",
    "select[name=\"mode\"]",
    "input[name=\"room_name\"]",
    "input[name=\"share-daze-ra-dudu\"]",
    "section[data-package=\"tavrimeno-folder-sync\"] button[name=\"choose-folder\"]",
    "section[data-package=\"tavrimeno-folder-sync\"] button[name=\"manage\"]",
    "section[data-package=\"daze-ra-dudu\"] button[name=\"refresh\"]",
};

TEST_F(ScreenConnectorRoom, FitsTheSmallestWindowInEnglishAndInSlovak) {
  ASSERT_NO_FATAL_FAILURE(choose_language("en", "Tavrimeno Sync"));
  ASSERT_TRUE(wait_for_text(*driver_, page(workspace::kFolderSyncConnector) + " p.status", "Running"));
  ASSERT_TRUE(wait_for_text(*driver_, page(workspace::kFolderSyncConnector) + " p.folder-path",
                            "Chosen folder: " + shared_folder().string()));
  EXPECT_TRUE(screen_fits(*driver_, kRoomControls));

  ASSERT_NO_FATAL_FAILURE(choose_language("sk", "Synchronizácia priečinka Tavrimeno"));
  ASSERT_TRUE(wait_for_text(*driver_, page(workspace::kFolderSyncConnector) + " p.status", "Beží"));
  // POHODA has no listing in this policy: its page says so in Slovak.
  EXPECT_TRUE(wait_for_text(*driver_, page(workspace::kPohodaConnector) + " .not-offered p",
                            "Tento konektor sa v tomto počítači neponúka."));
  EXPECT_TRUE(screen_fits(*driver_, kRoomControls));
  ASSERT_NO_FATAL_FAILURE(choose_language("en", "Tavrimeno Sync"));
}

TEST_F(ScreenConnectorRoom, AChosenFolderIsPlacedForTheOtherSelectedConnector) {
  const ScriptedDialogs dialogs(dialog_file(), {"chosen " + shared_folder().string()});
  ASSERT_NO_FATAL_FAILURE(choose_language("en", "Tavrimeno Sync"));
  ASSERT_TRUE(wait_for_text(*driver_, page(workspace::kFolderSyncConnector) + " p.status", "Running"));
  click(*driver_, "input[name=\"share-daze-ra-dudu\"]");
  click(*driver_, page(workspace::kFolderSyncConnector) + " button[name=\"choose-folder\"]");
  ASSERT_TRUE(wait_for_text(*driver_, page(workspace::kFolderSyncConnector) + " p.done",
                            "Folder chosen: " + shared_folder().string() +
                                " The folder is now used by 1 more connector."));
  const nlohmann::json body = {{"data", {{"kind", "folder"}, {"path", shared_folder().string()}}}};
  // The chooser's own place, made by the program, and the room's place for
  // the other selected connector.
  EXPECT_THAT(placed(workspace::kFolderSyncConnector), ::testing::ElementsAre(body));
  EXPECT_THAT(placed(workspace::kDazeRaDuduConnector), ::testing::ElementsAre(body));
  EXPECT_TRUE(screen_fits(*driver_, kRoomControls));
}

}  // namespace
}  // namespace tesmora::testing
