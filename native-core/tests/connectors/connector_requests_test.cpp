// The connector page's requests, sent through the workspace dispatcher to
// the POHODA connector's handle, the test connector program and its feed.
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/connector_workspace.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ConnectorRequestsTest : public tesmora::testing::ConnectorWorkspaceTest {
 protected:
  // Puts the connector's route in front of the action: "check" is dispatched as
  // "connectors/pohoda/check". Without data the request carries none, which differs from sending a
  // JSON null.
  Result<nlohmann::json> page(std::string_view action, RequestData data = std::nullopt) {
    return dispatch("connectors/pohoda/" + std::string(action), std::move(data));
  }

  // The data of a request sent after the review. The order of the permissions matters, as the
  // reordered case below is refused. Extra keys in `more` are kept, but its "confirmed" and
  // "permissions" are overwritten.
  static nlohmann::json reviewed(nlohmann::json more = nlohmann::json::object()) {
    more["confirmed"] = true;
    more["permissions"] = {"run-at-sign-in", "run-pohoda-xml", "save-to-folder"};
    return more;
  }

  // Scripts the answer of the program's "--ostrel" step. The knobs stay in the data folder, so the
  // answer holds for later installs in the same test until it is written again.
  void retire_answers(const nlohmann::json& answer) {
    tesmora::testing::write_knobs(data(), {{"steps", {{"--ostrel", {{"answer", answer}}}}}});
  }
};

TEST_F(ConnectorRequestsTest, InstallAfterReviewRunsAndNotesTheRetiredOlderProgram) {
  // The version given here is the one that must turn up in the notice's message.
  retire_answers({{"retired", true}, {"version", "3.2"}});
  auto reply = page("install", reviewed());
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["installed"], true);
  EXPECT_EQ((*reply)["running"], true);
  EXPECT_EQ((*reply)["version"], "1.0.0");
  EXPECT_EQ((*reply)["notice"]["code"], "connector_moved_from_ostrel");
  EXPECT_EQ((*reply)["notice"]["message"], "Pohoda Ostrel 3.2 was removed. Its saved files were kept.");
  EXPECT_THAT(receipt_actions(), ElementsAre("installed"));
  // One version folder and nothing else beginning with "1." is left by the install.
  EXPECT_THAT(entries_starting_with("1."), ElementsAre("1.0.0"));
  const auto state = saved_state();
  // The highest version is saved along with the permissions the user agreed to; both are read back
  // from the saved state, not from the reply.
  EXPECT_EQ(state.highest, "1.0.0");
  EXPECT_EQ(state.permissions, (std::vector<std::string>{"run-at-sign-in", "run-pohoda-xml", "save-to-folder"}));
}

// Runs the refusals one after another in the same workspace, so something saved by one case would
// also show in those after it.
TEST_F(ConnectorRequestsTest, InstallRefusalsSaveNothing) {
  struct Case {
    const char* name;
    nlohmann::json data;
    nlohmann::json retire;  // the retire step's answer, null for the program's own
    const char* code;
    // Null where just the code is compared.
    const char* message;
  };
  // The same three permissions with the first two swapped. A comparison as sets would accept them;
  // the install must not.
  const nlohmann::json reordered = {{"confirmed", true},
                                    {"permissions", {"run-pohoda-xml", "run-at-sign-in", "save-to-folder"}}};
  // Cases without a scripted retire answer have to come first, because knobs written for one case
  // are still there for the next. "confirmed" as the text "true" is refused: it has to be the
  // boolean.
  const Case cases[] = {
      {"reordered", reordered, nullptr, "connector_review", "Review what the connector will do before installing it."},
      {"no permissions", {{"confirmed", true}}, nullptr, "connector_review", nullptr},
      {"not confirmed", {{"confirmed", "true"}, {"permissions", reviewed()["permissions"]}}, nullptr,
       "connector_review", nullptr},
      {"no data", nullptr, nullptr, "connector_review", nullptr},
      {"older still installed", reviewed(), {{"installed", true}}, "connector_old_ostrel_running",
       "The separately installed Pohoda Ostrel is still running. Quit it from its window, then try again."},
      {"older still installed, own texts", reviewed(), {{"installed", true}, {"code", "x"}, {"error", "y"}}, "x", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.retire.is_null()) retire_answers(c.retire);
    // A null in the table becomes a request without data, not a request whose data is a JSON null.
    auto reply = page("install", c.data.is_null() ? RequestData() : RequestData(c.data));
    ASSERT_THAT(reply, FailsWith(c.code));
    if (c.message) {
      EXPECT_EQ(reply.error().message, c.message);
    }
    // An empty text means that no state was written, not even one with default values.
    EXPECT_EQ(state_text(), "");
    EXPECT_THAT(receipt_actions(), IsEmpty());
  }
}

TEST_F(ConnectorRequestsTest, InstalledAndCurrentReadsNoFeed) {
  // The state is written directly instead of installing, so no feed request or receipt of a real
  // install gets in the way.
  write_state(installed_state("1.0.0"));
  const auto before = state_text();
  // Emptied just before the request, so whatever the log holds afterwards was asked for by this
  // install.
  feed_.clear_log();
  auto reply = page("install", reviewed());
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["installed"], true);
  EXPECT_THAT(feed_.requested_paths(), IsEmpty());
  EXPECT_EQ(state_text(), before);
}

TEST_F(ConnectorRequestsTest, ReleaseThatDoesNotStartLeavesStateAndNoVersionFolder) {
  ConnectorState state;
  // Saves a state first, so the comparison at the end is against a real text and would notice both
  // a rewrite and a deletion.
  state.auto_update = false;
  write_state(state);
  const auto before = state_text();
  // The new release unpacks but fails its self-check; the step's own code has to reach the page's
  // reply.
  tesmora::testing::write_knobs(data(), {{"steps", {{"--self-check", {{"answer", {{"code", "self_check"}, {"error", "Broken."}}}, {"exit", 1}}}}}});
  auto reply = page("install", reviewed());
  ASSERT_THAT(reply, FailsWith("self_check"));
  EXPECT_EQ(state_text(), before);
  // Neither the version folder nor the staging folder may stay behind after the failed start.
  EXPECT_THAT(entries_starting_with("1."), IsEmpty());
  EXPECT_THAT(entries_starting_with("staging-"), IsEmpty());
}

TEST_F(ConnectorRequestsTest, RetryRestartsAKilledInstance) {
  ASSERT_THAT(page("install", reviewed()), Succeeds());
  // The pid is taken from the instance's record, since the keeper and not the instance is the
  // direct child of this process.
  const long pid = tesmora::testing::wait_for_instance(data())["pid"].get<long>();
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // kill() returns before the process is gone, and a retry sent too early could still meet it.
  // Waits at most 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && !tesmora::testing::process_gone(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Drops the receipts of the install, so the list below holds what the retry caused.
  clear_receipts();
  auto reply = page("retry");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["running"], true);
  // The restart is noted before the retry that asked for it, and it counts as one failure in the
  // saved state.
  EXPECT_THAT(receipt_actions(), ElementsAre("restart", "retry"));
  EXPECT_EQ(saved_state().failures, 1u);
}

// Removing what was never installed succeeds and leaves a receipt. The second request shows that
// "confirmed" must be the boolean: the number 1 is refused.
TEST_F(ConnectorRequestsTest, RemoveOfANeverInstalledConnectorSavesTheDefaults) {
  auto reply = page("remove", nlohmann::json{{"confirmed", true}});
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["installed"], false);
  EXPECT_THAT(receipt_actions(), ElementsAre("removed_data_kept"));
  EXPECT_THAT(page("remove", nlohmann::json{{"confirmed", 1}}), FailsWith("connector_review"));
}

TEST_F(ConnectorRequestsTest, RemoveStopsResetsAndDeletesTheSavedSetup) {
  ASSERT_THAT(page("install", reviewed()), Succeeds());
  // Stands for the setup a connector has saved; delete_data must take it away.
  fs::create_directories(data() / "collect");
  // A choice changed from outside the install, to see that the removal resets the installation but
  // keeps this preference.
  ASSERT_THAT(page("preferences", nlohmann::json{{"auto_update", false}}), Succeeds());
  clear_receipts();
  auto reply = page("remove", nlohmann::json{{"confirmed", true}, {"delete_data", true}});
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["installed"], false);
  EXPECT_EQ((*reply)["running"], false);
  EXPECT_EQ((*reply)["auto_update"], false);
  EXPECT_THAT(receipt_actions(), ElementsAre("removed_with_data"));
  EXPECT_THAT(entries_starting_with("1."), IsEmpty());
  EXPECT_FALSE(fs::exists(data() / "collect"));
  // The entry is turned off through the program's own step, so the program has to run once more
  // before its version folder is deleted. The file is still in the data folder afterwards, while
  // "collect" is gone.
  EXPECT_EQ(tesmora::testing::read_file(data() / "startup-entry"), "off");
}

// A connector that reports itself busy all the time is not stopped by force. The removal is
// refused with a message to try again, and state and receipts stay as they were, so the same
// request can simply be repeated.
TEST_F(ConnectorRequestsTest, RemoveWhileNeverSafeToStopIsRefused) {
  tesmora::testing::write_knobs(data(), {{"never_safe", true}});
  ASSERT_THAT(page("install", reviewed()), Succeeds());
  connector_->test_set_drain_rounds(0);
  const auto before = state_text();
  clear_receipts();
  auto reply = page("remove", nlohmann::json{{"confirmed", true}});
  ASSERT_THAT(reply, FailsWith("connector_update_waiting"));
  EXPECT_EQ(reply.error().message, "The connector is asking Pohoda. Try removing the connector again in a moment.");
  EXPECT_EQ(state_text(), before);
  EXPECT_THAT(receipt_actions(), IsEmpty());
}

TEST_F(ConnectorRequestsTest, RemoveWhoseStartAtSignInStaysOnKeepsTheConnector) {
  ASSERT_THAT(page("install", reviewed()), Succeeds());
  const auto before = state_text();
  clear_receipts();
  // Written after the install, because the install uses this very step to turn the entry on and
  // has to succeed first.
  tesmora::testing::write_knobs(
      data(), {{"steps",
                {{"--startup-entry",
                  {{"answer", {{"code", "startup_entry_locked"}, {"error", "The start entry is locked."}}},
                   {"exit", 1}}}}}});
  auto refused = page("remove", nlohmann::json{{"confirmed", true}});
  ASSERT_THAT(refused, FailsWith("startup_entry_locked"));
  EXPECT_EQ(refused.error().message, "The start entry is locked.");
  EXPECT_EQ(state_text(), before);
  EXPECT_THAT(receipt_actions(), IsEmpty());
  // The version folder must stay: an entry that is still on would otherwise point at a program
  // that is no longer there.
  EXPECT_THAT(entries_starting_with("1."), ElementsAre("1.0.0"));
  // The scripted failure answered without changing the file, so it still holds what the install
  // wrote.
  EXPECT_EQ(tesmora::testing::read_file(data() / "startup-entry"), "on");

  // Once the step works again, removing again turns it off.
  tesmora::testing::write_knobs(data(), nlohmann::json::object());
  auto removed = page("remove", nlohmann::json{{"confirmed", true}});
  ASSERT_THAT(removed, Succeeds());
  EXPECT_EQ((*removed)["installed"], false);
  EXPECT_EQ(tesmora::testing::read_file(data() / "startup-entry"), "off");
  EXPECT_THAT(entries_starting_with("1."), IsEmpty());
}

// After a removal, an install of 1.0.0 is refused only when 1.1.0 started on
// this computer; a 1.1.0 that was only staged, rolled back, or never started
// keeps nothing out.
enum class NewerRelease { staged, rolled_back, first_start_failed, ran };

// Runs the one test below for each way a newer release can be met. The rule under test is that a
// version counts as having run after it started successfully, not once it was downloaded or tried.
class OlderReleaseAfterRemoveTest : public ConnectorRequestsTest,
                                    public ::testing::WithParamInterface<NewerRelease> {
 protected:
  // The knobs are bound to one version, so the self-check of the other release in the same test
  // still passes.
  void fail_self_check_of(std::string_view version) {
    tesmora::testing::write_knobs(
        data(), {{"steps", {{"--self-check", {{"answer", {{"code", "self_check"}, {"error", "Broken."}}}, {"exit", 1}}}}}},
        version);
  }
  // Brings 1.1.0 as far as the case says.
  void meet_newer_release(NewerRelease newer) {
    // Here 1.1.0 is the very first release tried, with no 1.0.0 installed before it, so there is
    // nothing to roll back to and the install itself fails.
    if (newer == NewerRelease::first_start_failed) {
      fail_self_check_of("1.1.0");
      feed_.offer("1.1.0");
      ASSERT_THAT(page("install", reviewed()), FailsWith("self_check"));
      return;
    }
    ASSERT_THAT(page("install", reviewed()), Succeeds());
    // With automatic updates off, the check further down may fetch the release but leaves it
    // waiting.
    if (newer == NewerRelease::staged) {
      ASSERT_THAT(page("preferences", nlohmann::json{{"auto_update", false}}), Succeeds());
    }
    // Has to be in place before the check applies 1.1.0, so that its start fails and 1.0.0 comes
    // back.
    if (newer == NewerRelease::rolled_back) fail_self_check_of("1.1.0");
    feed_.offer("1.1.0");
    const bool apply = newer != NewerRelease::staged;
    auto checked = page("check", nlohmann::json{{"apply", apply}});
    // A rollback is no failed request: the reply succeeds, and the outcome is read from its
    // version and notice.
    ASSERT_THAT(checked, Succeeds());
    // Just one case moves on to 1.1.0; staged and rolled back both still run 1.0.0.
    const char* expected_version = newer == NewerRelease::ran ? "1.1.0" : "1.0.0";
    EXPECT_EQ((*checked)["version"], expected_version);
    if (newer == NewerRelease::staged) {
      EXPECT_EQ((*checked)["staged"], "1.1.0");
    }
    if (newer == NewerRelease::rolled_back) {
      EXPECT_EQ((*checked)["notice"]["code"], "connector_update_rolled_back");
    }
  }
};

TEST_P(OlderReleaseAfterRemoveTest, RemoveThenInstallThePreviousVersion) {
  const NewerRelease newer = GetParam();
  meet_newer_release(newer);
  // An ASSERT inside the helper leaves the helper alone, not this test. Without this line the test
  // would go on from a state that was not reached.
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_THAT(page("remove", nlohmann::json{{"confirmed", true}}), Succeeds());
  // Puts the feed back to the older release, which the install is now asked to take.
  feed_.offer("1.0.0");
  auto reply = page("install", reviewed());
  if (newer == NewerRelease::ran) {
    ASSERT_THAT(reply, FailsWith("connector_newer_version_ran"));
    EXPECT_EQ(reply.error().message,
              "A newer version (1.1.0) of this connector already ran on this computer, so Tesmora didn\u2019t "
              "install this older release. Nothing was changed.");
    EXPECT_THAT(entries_starting_with("1."), IsEmpty());
    // The refusal must leave the connector removed, with no version folder and no installed mark.
    EXPECT_FALSE(saved_state().installed);
    // The release that ran is no downgrade.
    feed_.offer("1.1.0");
    // 1.1.0 equals the version that ran. Equal is allowed; just a lower version is kept out.
    EXPECT_THAT(page("install", reviewed()), Succeeds());
    return;
  }
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["installed"], true);
  EXPECT_EQ((*reply)["running"], true);
  EXPECT_EQ((*reply)["version"], "1.0.0");
}

// The last argument names the cases in the test output. Names must be unique and made of letters
// and digits, so a new enumerator needs both a value in the list and a name in the switch.
INSTANTIATE_TEST_SUITE_P(NewerRelease, OlderReleaseAfterRemoveTest,
                         ::testing::Values(NewerRelease::staged, NewerRelease::rolled_back,
                                           NewerRelease::first_start_failed, NewerRelease::ran),
                         [](const ::testing::TestParamInfo<NewerRelease>& info) {
                           switch (info.param) {
                             case NewerRelease::staged: return std::string("StagedOnly");
                             case NewerRelease::rolled_back: return std::string("RolledBack");
                             case NewerRelease::first_start_failed: return std::string("FirstStartFailed");
                             case NewerRelease::ran: return std::string("Ran");
                           }
                           // Reached by no listed enumerator; it gives the function a return on
                           // every path.
                           return std::string();
                         });

TEST_F(ConnectorRequestsTest, ActionWordsAndPreferenceValues) {
  // Actions are matched exactly: a capital, a plural, an empty word and a longer path all get the
  // same refusal.
  for (const char* action : {"State", "states", "", "install/x"}) {
    SCOPED_TRACE(action);
    auto reply = page(action);
    ASSERT_THAT(reply, FailsWith("connector_state"));
    EXPECT_EQ(reply.error().message, "Choose an available connector action.");
  }
  // "state" pays no attention to data it does not know, while "preferences" below is strict about
  // its value.
  ASSERT_THAT(page("state", nlohmann::json{{"anything", 1}}), Succeeds());
  auto text = page("preferences", nlohmann::json{{"auto_update", "true"}});
  ASSERT_THAT(text, FailsWith("connector_state"));
  EXPECT_EQ(text.error().message, "Choose whether the connector updates automatically.");
  // Neither reading the state nor the refused preference has written anything so far.
  EXPECT_EQ(state_text(), "");
  auto off = page("preferences", nlohmann::json{{"auto_update", false}});
  ASSERT_THAT(off, Succeeds());
  EXPECT_EQ((*off)["auto_update"], false);
  // The accepted change is the one entry; reading and refused requests leave no receipt.
  EXPECT_THAT(receipt_actions(), ElementsAre("update_preference"));
}

TEST_F(ConnectorRequestsTest, CheckAppliesOnlyWhenApplyIsTrue) {
  auto state = installed_state("1.0.0");
  state.auto_update = false;
  write_state(state);
  start("1.0.0");
  feed_.offer("1.1.0");
  // A value other than true is not refused here but taken as "do not apply": 1.1.0 is staged and
  // 1.0.0 goes on running.
  auto staged = page("check", nlohmann::json{{"apply", "yes"}});
  ASSERT_THAT(staged, Succeeds());
  EXPECT_EQ((*staged)["version"], "1.0.0");
  EXPECT_EQ((*staged)["staged"], "1.1.0");
  // The release staged by the first check is now applied and the connector started again with it.
  auto applied = page("check", nlohmann::json{{"apply", true}});
  ASSERT_THAT(applied, Succeeds());
  EXPECT_EQ((*applied)["version"], "1.1.0");
  EXPECT_EQ((*applied)["running"], true);
}

// "place" hands the user's choice to the running connector.
class PlaceTest : public ConnectorRequestsTest {
 protected:
  // The base has to be set up first, as the state, the start and the folder below all use what it
  // prepares. The connector must be running, because the choice is handed to it by a request.
  void SetUp() override {
    ConnectorRequestsTest::SetUp();
    write_state(installed_state("1.0.0"));
    start("1.0.0");
    choices_ = dir_.path() / "choices";
    fs::create_directories(choices_);
  }
  fs::path choices_;
};

TEST_F(PlaceTest, ProgramChoices) {
  // Written in capitals on purpose: the file name is accepted without regard to case.
  const auto program = choices_ / "POHODA.EXE";
  tesmora::testing::write_file(program, "x");
  auto reply = page("place", nlohmann::json{{"kind", "program"}, {"path", program.string()}});
  ASSERT_THAT(reply, Succeeds());
  // The test program echoes the action and body it received, so this shows that the choice is
  // passed on unchanged, wrapped in "data".
  EXPECT_EQ(*reply, (nlohmann::json{{"action", "place"},
                                    {"body", {{"data", {{"kind", "program"}, {"path", program.string()}}}}}}));

  fs::create_directories(choices_ / "link");
  fs::create_symlink(program, choices_ / "link" / "Pohoda.exe");
  fs::create_directories(choices_ / "folder" / "pohoda.exe");
  tesmora::testing::write_file(choices_ / "other.exe", "x");
  // In order: a link to the right file, a folder with the right name, a wrong name, a file that
  // does not exist, and a relative path. A matching name alone is therefore not enough; it has to
  // be a regular file at an absolute path.
  const std::string refused[] = {(choices_ / "link" / "Pohoda.exe").string(),
                                 (choices_ / "folder" / "pohoda.exe").string(), (choices_ / "other.exe").string(),
                                 (choices_ / "missing" / "pohoda.exe").string(), "POHODA.EXE"};
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    auto refusal = page("place", nlohmann::json{{"kind", "program"}, {"path", path}});
    ASSERT_THAT(refusal, FailsWith("program_not_allowed"));
    EXPECT_EQ(refusal.error().message, "Choose the file Pohoda.exe.");
  }
}

TEST_F(PlaceTest, FolderChoices) {
  fs::create_directories(data() / "inside");
  // Shares its first letters with a connectors folder but is an ordinary folder, so the check must
  // not go by the look of the name.
  fs::create_directories(dir_.path() / "connectors-more");
  // Points at a folder that is allowed when it is named directly, so a refusal can come just from
  // the link.
  fs::create_directory_symlink(choices_, dir_.path() / "linked");
  struct Case {
    fs::path path;
    bool allowed;
  };
  // Refused are the workspace's data folder, folders belonging to connectors, links, missing
  // folders and relative paths. A folder that merely contains Tesmora's own is allowed.
  const Case cases[] = {
      {choices_, true},
      {dir_.path(), true},  // holds the workspace's folder, not inside it
      {dir_.path() / "connectors-more", true},
      {ws_->data_dir(), false},
      {data() / "inside", false},
      {connector_->folder().parent_path(), false},
      {dir_.path() / "linked", false},
      {dir_.path() / "missing", false},
      {"choices", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto reply = page("place", nlohmann::json{{"kind", "folder"}, {"path", c.path.string()}});
    if (c.allowed) {
      ASSERT_THAT(reply, Succeeds());
      // The path reaches the connector as it was chosen, not rewritten to another form.
      EXPECT_EQ((*reply)["body"]["data"]["path"], c.path.string());
    } else {
      ASSERT_THAT(reply, FailsWith("folder_not_allowed"));
      EXPECT_EQ(reply.error().message, "Choose a normal folder outside Tesmora's own folders.");
    }
  }
  // The folder itself is allowed, so the refusal is about the kind, and it has a code of its own.
  EXPECT_THAT(page("place", nlohmann::json{{"kind", "file"}, {"path", choices_.string()}}), FailsWith("module_capability"));
}

TEST_F(PlaceTest, StoppedConnectorAnswersStopped) {
  // Stops the instance while the saved state still says installed. The folder chosen below is a
  // good one, so the answer comes from the missing connector and not from the path check.
  ASSERT_THAT(stop_connector(connector_, "1.0.0", 0), Succeeds());
  auto reply = page("place", nlohmann::json{{"kind", "folder"}, {"path", choices_.string()}});
  ASSERT_THAT(reply, FailsWith("connector_stopped"));
  EXPECT_EQ(reply.error().message, "The connector stopped.");
}

TEST_F(ConnectorRequestsTest, ProgramChoiceOfTheFolderSyncIsRefusedBeforeThePathIsRead) {
  // A second connector is registered beside the first, in a folder of its own, so the request
  // reaches a handle that has no program choice.
  ws_->register_connector(tesmora::testing::make_test_connector(kFolderSyncConnector, dir_.path() / "sync"));
  // This path would fail a path check as well. The permission code in the answer shows that the
  // kind is judged first, so the page learns nothing about the path.
  auto reply = dispatch("connectors/tavrimeno-folder-sync/place",
                        nlohmann::json{{"kind", "program"}, {"path", "not even absolute"}});
  ASSERT_THAT(reply, FailsWith("module_capability"));
  EXPECT_EQ(reply.error().message, "This action is outside this Vexo's permissions.");
}

}  // namespace
}  // namespace tesmora::workspace
