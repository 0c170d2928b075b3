// The status report of a connector against the test connector program.
#include "workspace/connectors/connector_status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_steps.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::read_call_log;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;
using tesmora::testing::write_knobs;

// Each test gets its own temporary folder holding one Pohoda connector. The listing, the saved
// state and the running program are set up by separate helpers, so a test can leave one of them
// out and see what the report says without it.
class ConnectorStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { connector_ = make(kPohodaConnector); }
  // Runs before dir_ is destroyed, so a program that a test left running is stopped while its data
  // folder still exists.
  void TearDown() override { tesmora::testing::stop_test_instance(connector_->data_dir()); }

  // The data folder is split by connector id, while the "older" path is the same for every
  // connector made here. That path does not exist until a test creates it. A failed creation
  // throws, which ends the test at once.
  std::shared_ptr<Connector> make(const BuiltinConnector& entry) {
    auto handle = create_connector(entry,
                                   {dir_.path() / "connectors", dir_.path() / "data" / std::string(entry.id),
                                    dir_.path() / "older"},
                                   make_process_launcher(entry));
    if (!handle) throw std::runtime_error("handle");
    return *handle;
  }

  // ASSERT_THAT returns from this helper and not from the calling test, so a test goes on after a
  // failed policy and its later checks may fail as well.
  void apply_listing() {
    auto listing = tesmora::testing::builtin_listing_json(kPohodaConnector);
    listing["used_by"] = nlohmann::json::array({{{"app", "crm"}, {"layer", "sync"}}});
    ASSERT_THAT(connector_->apply_policy(tesmora::testing::policy_json({listing}).dump()), Succeeds());
  }

  // Installs `version` and saves a state naming it active.
  ConnectorState install(std::string_view version, bool installed = true) {
    // The release files go into the version folder first, and the saved state then names the same
    // release through its signed envelope. The version in the report has to be found through that
    // envelope, since no plain version is set here.
    const auto release = tesmora::testing::build_test_connector_release(kPohodaConnector, version);
    tesmora::testing::install_test_release(connector_->path(std::string(version)), release);
    ConnectorState state;
    state.installed = installed;
    state.permissions = {};
    state.active = *SignedEnvelope::deserialize(release.envelope.dump());
    EXPECT_THAT(save_connector_state(*connector_, state, "installed"), Succeeds());
    return state;
  }

  // Adds one for each log entry that has a "request" key. A count of 0 shows that the report was
  // built without asking the program over its connection.
  std::size_t requests() const {
    std::size_t count = 0;
    for (const auto& call : read_call_log(connector_->data_dir())) count += call.contains("request");
    return count;
  }

  // A failed report is recorded as a test failure and turned into null JSON, so the missing value
  // is not dereferenced.
  nlohmann::json status() {
    auto report = connector_status(connector_);
    EXPECT_THAT(report, Succeeds());
    return report ? *report : nlohmann::json();
  }

  TempDir dir_;
  std::shared_ptr<Connector> connector_;
};

TEST_F(ConnectorStatusTest, NeverInstalledWithAListing) {
  apply_listing();
  const auto report = status();
  // The whole object is compared, so an extra or missing key fails too. The publisher is copied
  // from the report itself, which leaves its type to be checked separately below.
  const nlohmann::json expected = {
      {"id", "pohoda"}, {"available", true}, {"supported", true}, {"installed", false},
      {"name", "Pohoda connector"}, {"publisher", report["publisher"]},
      {"permissions", tesmora::testing::builtin_listing_json(kPohodaConnector)["permissions"]},
      {"used_by", nlohmann::json::array({{{"app", "crm"}, {"layer", "sync"}}})},
      {"version", nullptr}, {"previous", nullptr}, {"staged", nullptr}, {"running", false}, {"busy", false},
      {"updating", false}, {"auto_update", true}, {"last_checked", 0}, {"last_error", ""},
      {"last_error_code", ""}, {"notice", nullptr}, {"unstable", false}, {"ostrel_found", false},
      {"review", false}, {"saved_setup", false}};
  EXPECT_EQ(report, expected);
  EXPECT_TRUE(report["publisher"].is_string());
  EXPECT_EQ(requests(), 0u);
  // Asking for the status must not create a state file as a side effect.
  EXPECT_FALSE(fs::exists(connector_->path("state.json")));
}

// The release is installed and its program really runs, so the null version and the false
// "running" come from the missing listing and not from a missing process. The program is not even
// sent a request.
TEST_F(ConnectorStatusTest, WithoutAListingNothingVerifies) {
  install("1.4.2");
  ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.4.2"), connector_->data_dir()),
              Succeeds());
  ASSERT_FALSE(tesmora::testing::wait_for_instance(connector_->data_dir()).is_null());
  const auto report = status();
  EXPECT_EQ(report["available"], false);
  EXPECT_EQ(report["installed"], true);
  EXPECT_EQ(report["name"], nullptr);
  EXPECT_EQ(report["publisher"], nullptr);
  EXPECT_EQ(report["permissions"], nlohmann::json::array());
  EXPECT_EQ(report["used_by"], nlohmann::json::array());
  EXPECT_EQ(report["version"], nullptr);
  EXPECT_EQ(report["running"], false);
  EXPECT_EQ(report["review"], false);
  EXPECT_EQ(requests(), 0u);
}

TEST_F(ConnectorStatusTest, InstalledButStoppedAndFailureCounts) {
  apply_listing();
  auto state = install("1.4.2");
  // Five failures is the boundary: 4 still reports unstable as false, 5 reports true. The same
  // notice is saved in both rounds, which shows that the count decides and not the notice.
  for (const auto& [failures, unstable] : {std::pair{4u, false}, std::pair{5u, true}}) {
    state.failures = failures;
    state.set_notice("connector_unstable", "Unstable.");
    ASSERT_THAT(save_connector_state(*connector_, state, "unstable"), Succeeds());
    const auto report = status();
    EXPECT_EQ(report["version"], "1.4.2");
    EXPECT_EQ(report["running"], false);
    EXPECT_EQ(report["busy"], false);
    EXPECT_EQ(report["unstable"], unstable) << failures;
    EXPECT_EQ(report["notice"]["code"], "connector_unstable");
    EXPECT_EQ(report["notice"]["at"], state.notice->at);
  }
}

TEST_F(ConnectorStatusTest, BusyIsOnlyTheJsonTrue) {
  apply_listing();
  install("1.4.2");
  struct Case {
    nlohmann::json knobs;
    bool busy;
  };
  // 1 and "true" must not be taken for the boolean. The last case makes the health reply an array,
  // which has no "busy" key to look up; the connector must still count as running, just not as
  // busy.
  const std::vector<Case> cases = {
      {{{"busy", true}}, true},
      {{{"busy", 1}}, false},
      {{{"busy", "true"}}, false},
      {{{"replies", {{"health", {{"body", nlohmann::json::array({true})}}}}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knobs.dump());
    write_knobs(connector_->data_dir(), c.knobs);
    ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.4.2"), connector_->data_dir()),
                Succeeds());
    const auto instance = tesmora::testing::wait_for_instance(connector_->data_dir());
    ASSERT_FALSE(instance.is_null());
    const auto report = status();
    EXPECT_EQ(report["running"], true);
    EXPECT_EQ(report["busy"], c.busy);
    // The session never leaks into the report.
    const auto text = report.dump();
    EXPECT_EQ(text.find(instance["nonce"].get<std::string>()), std::string::npos);
    EXPECT_EQ(text.find(std::to_string(instance["port"].get<int>())), std::string::npos);
    tesmora::testing::stop_test_instance(connector_->data_dir());
    // One connector object serves all four cases, so the session it holds and the time it was read
    // are dropped together with the program they belonged to. The next case starts another
    // instance.
    connector_->set_session(std::nullopt);
    connector_->set_session_read_at(std::nullopt);
  }
}

TEST_F(ConnectorStatusTest, TheOlderProgramCountsOnlyForPohodaBeforeItsInstall) {
  apply_listing();
  EXPECT_EQ(status()["ostrel_found"], false);
  fs::create_directories(dir_.path() / "real-older");
  // The folder is reached through a link, so this also shows that a linked folder counts as found.
  fs::create_directory_symlink(dir_.path() / "real-older", dir_.path() / "older");
  EXPECT_EQ(status()["ostrel_found"], true);
  // This connector is given the same "older" path, which exists by now, so its false result
  // depends on which connector asks.
  auto sync = make(kFolderSyncConnector);
  const auto sync_report = connector_status(sync);
  ASSERT_THAT(sync_report, Succeeds());
  EXPECT_EQ((*sync_report)["ostrel_found"], false);
  install("1.4.2");
  // The link is still in place; the install alone turns the answer back to false.
  EXPECT_EQ(status()["ostrel_found"], false);
}

// With no state file the report succeeds and says not installed, as the first test shows. A state
// file that is present but cannot be loaded must fail the whole report instead of passing for a
// fresh connector.
TEST_F(ConnectorStatusTest, AStateThatCannotBeLoadedFailsTheReport) {
  write_file(dir_.path() / "state.json", "{}");
  fs::create_symlink(dir_.path() / "state.json", connector_->path("state.json"));
  EXPECT_THAT(connector_status(connector_), FailsWith("connector_state"));
}

}  // namespace
}  // namespace tesmora::workspace
