// The connector shutdown mode on handles built as the program builds them,
// against the test connector program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "startup/connector_folders.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector_lifecycle.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/writer_lock.hpp"

namespace tesmora::desktop {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::read_call_log;
using tesmora::testing::TempDir;
using Calls = std::vector<std::string>;
using Handles = std::vector<std::shared_ptr<workspace::Connector>>;

// Holds one temporary program folder in which handles, installed releases and call logs meet.
// Handles made by separate calls to handles() share their state through the disk alone, which lets
// a test play a second window or a later start of the program.
class ConnectorShutdownTest : public ::testing::Test {
 protected:
  // Runs before dir_ is destroyed, so a test program left running by a failed test is stopped
  // while its data folder still exists.
  void TearDown() override {
    for (const auto* entry : builtin_connector_table()) tesmora::testing::stop_test_instance(data(*entry));
  }

  // Must follow the layout that build_connector_handles uses without a local folder; otherwise the
  // call logs would be looked for in the wrong place and appear empty.
  fs::path data(const workspace::BuiltinConnector& entry) const {
    return dir_.path() / "connector-data" / std::string(entry.id);
  }

  std::string policy() const {
    std::vector<nlohmann::ordered_json> listings;
    for (const auto* entry : builtin_connector_table()) listings.push_back(tesmora::testing::builtin_listing_json(*entry));
    return tesmora::testing::policy_json(listings).dump();
  }

  Handles handles(const std::optional<std::string>& policy_text) const {
    auto made = build_connector_handles(dir_.path(), policy_text, std::nullopt);
    // A short poll interval keeps the waits for the connector program brief.
    for (auto& handle : made) handle->test_set_poll_interval(std::chrono::milliseconds(20));
    return made;
  }

  // Installs `version` of the handle's connector and saves it as the active,
  // installed release.
  static void install(const std::shared_ptr<workspace::Connector>& handle, std::string_view version) {
    // Three things must agree for a release to count as installed: the files in the version
    // folder, the saved envelope and the installed flag. The tests below break one of them at a
    // time.
    const auto release = tesmora::testing::build_test_connector_release(handle->entry(), version);
    tesmora::testing::install_test_release(handle->path(std::string(version)), release);
    workspace::ConnectorState state;
    state.installed = true;
    state.active = *workspace::SignedEnvelope::deserialize(release.envelope.dump());
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_THAT(workspace::save_connector_state(*handle, state, "installed"), Succeeds());
  }

  static void start(const std::shared_ptr<workspace::Connector>& handle, std::string_view version) {
    ASSERT_THAT(handle->launcher()->start_background(handle->path(std::string(version)), handle->data_dir()),
                Succeeds());
    // The launch returning is not enough: the instance must have reported itself before a shutdown
    // can be expected to find it.
    ASSERT_FALSE(tesmora::testing::wait_for_instance(handle->data_dir()).is_null());
  }

  // Steps run ("--session") and requests received ("POST quit"), in order.
  Calls calls(const workspace::BuiltinConnector& entry) const {
    // The log mixes two kinds of entry: a program start has "argv", anything else is a request
    // with its path. The first two argv items are skipped, so a start whose remaining items are
    // "--startup-entry" and "off" becomes "--startup-entry off". The "--background" start is left
    // out because start() causes it, not the shutdown under test.
    Calls seen;
    for (const auto& call : read_call_log(data(entry))) {
      if (call.contains("argv")) {
        std::string step;
        for (std::size_t i = 2; i < call["argv"].size(); ++i) {
          step += (i > 2 ? " " : "") + call["argv"][i].get<std::string>();
        }
        if (step != "--background") seen.push_back(step);
      } else {
        seen.push_back(call["request"].get<std::string>() + " " + call["path"].get<std::string>());
      }
    }
    return seen;
  }

  std::vector<fs::path> files(const workspace::BuiltinConnector& entry) const {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(dir_.path() / "connectors" / std::string(entry.id))) {
      found.push_back(item.path().filename());
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(found.begin(), found.end());
    return found;
  }

  TempDir dir_;
};

// The first connector is installed and running, the second installed but stopped, and the third
// was never installed.
TEST_F(ConnectorShutdownTest, RunningStoppedAndNeverInstalled) {
  auto made = handles(policy());
  ASSERT_EQ(made.size(), 3u);
  install(made[0], "1.0.0");
  install(made[1], "2.0.0");
  start(made[0], "1.0.0");
  // The pid has to be read before the shutdown, while the instance is still there to report it.
  const long pid = tesmora::testing::wait_for_instance(made[0]->data_dir()).value("pid", 0L);
  auto sync_files = files(workspace::kFolderSyncConnector);
  // The list is taken before the shutdown, when no lock file exists yet, and must be sorted again
  // after the addition to match what files() returns.
  sync_files.push_back("writer.lock");
  std::sort(sync_files.begin(), sync_files.end());

  workspace::shutdown_connectors(made);

  auto running = calls(workspace::kPohodaConnector);
  // The start and the end of the sequence are fixed: a session, then drain before quit, and the
  // startup entry switched off last. What happens in between is left open, though at least one
  // more call is expected there.
  ASSERT_GE(running.size(), 5u);
  EXPECT_EQ(running[0], "--session");
  EXPECT_EQ(running[1], "POST drain");
  EXPECT_EQ(running[2], "POST quit");
  EXPECT_EQ(running.back(), "--startup-entry off");
  EXPECT_TRUE(tesmora::testing::process_gone(pid));
  // A stopped connector gets no drain or quit request, but its startup entry is still switched
  // off.
  EXPECT_EQ(calls(workspace::kFolderSyncConnector), (Calls{"--session", "--startup-entry off"}));
  EXPECT_EQ(tesmora::testing::read_file(data(workspace::kFolderSyncConnector) / "startup-entry"), "off");
  EXPECT_TRUE(calls(workspace::kDazeRaDuduConnector).empty());
  // Nothing of the program's own is written beyond the lock file.
  EXPECT_EQ(files(workspace::kFolderSyncConnector), sync_files);
  EXPECT_EQ(files(workspace::kDazeRaDuduConnector), (std::vector<fs::path>{"writer.lock"}));
}

TEST_F(ConnectorShutdownTest, WithoutAPolicyNothingRunsButFoldersAndLocksAreMade) {
  {
    // The handles with a policy are dropped at the end of this block; the release they installed
    // stays on disk. The shutdown then meets an installed connector whose handle has no listing,
    // and must not run its program.
    auto with_policy = handles(policy());
    install(with_policy[1], "2.0.0");
  }
  workspace::shutdown_connectors(handles(std::nullopt));
  for (const auto* entry : builtin_connector_table()) {
    SCOPED_TRACE(entry->id);
    EXPECT_TRUE(calls(*entry).empty());
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "connectors" / std::string(entry->id) / "writer.lock"));
  }
}

TEST_F(ConnectorShutdownTest, ADeletedVersionFolderIsSkipped) {
  auto made = handles(policy());
  install(made[1], "2.0.0");
  // The saved state still names 2.0.0 as active and installed, so the shutdown finds a release
  // without files. That counts as success, with no step run.
  fs::remove_all(made[1]->path("2.0.0"));
  EXPECT_THAT(workspace::shutdown_connector(made[1]), Succeeds());
  EXPECT_TRUE(calls(workspace::kFolderSyncConnector).empty());
}

TEST_F(ConnectorShutdownTest, AHeldWriterLockStopsOnlyThatConnector) {
  auto made = handles(policy());
  install(made[0], "1.0.0");
  install(made[1], "2.0.0");
  // Another window's handle holds the POHODA connector's lock throughout.
  auto other = handles(policy());
  auto held = workspace::lock_connector_writer(*other[0], 1);
  ASSERT_THAT(held, Succeeds());
  // Keeps the wait for the held lock short, since it will not be released during the test.
  const workspace::WriterLockWait brief{3, std::chrono::milliseconds(10)};
  // Shutting down a single connector reports the busy lock as an error, while the call for all of
  // them below carries on to the next connector.
  EXPECT_THAT(workspace::shutdown_connector(made[0], brief), FailsWith("connector_busy"));
  workspace::shutdown_connectors(made, brief);
  EXPECT_TRUE(calls(workspace::kPohodaConnector).empty());
  EXPECT_EQ(calls(workspace::kFolderSyncConnector), (Calls{"--session", "--startup-entry off"}));
}

TEST_F(ConnectorShutdownTest, AnUnreadableStateEndsOnlyThatConnector) {
  auto made = handles(policy());
  install(made[1], "2.0.0");
  // The text is valid JSON, but null is not accepted as "not installed". The state is reported as
  // an error and no program is run on the strength of it.
  tesmora::testing::write_file(made[1]->path("state.json"), "{\"installed\":null}");
  EXPECT_THAT(workspace::shutdown_connector(made[1]), FailsWith("connector_state"));
  EXPECT_TRUE(calls(workspace::kFolderSyncConnector).empty());
}

}  // namespace
}  // namespace tesmora::desktop
