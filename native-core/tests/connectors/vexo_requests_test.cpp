// A Vexo's requests to its connector ("<package>/state", "/act", "/choose"),
// through the dispatcher, and the value rules of an action's data.
#include "workspace/connectors/vexo/vexo_requests.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/connector_workspace.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

// Counts pieces, not bytes: 1,024 repeats of a two-byte character give 2,048 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The names are identical, so the tests that accept such a list also show that duplicates are
// allowed. Being ASCII, each has as many bytes as characters.
nlohmann::json names(std::size_t count, std::size_t chars) { return nlohmann::json(std::vector<std::string>(count, std::string(chars, 'n'))); }

TEST(VexoActionValues, RulesByMemberName) {
  struct Case {
    const char* action;
    const char* member;
    nlohmann::json value;
    bool accepted;
  };
  // Limits depend on the action as well as the member: "name" may have 1,024 characters in
  // "connect" but not 257 in "intake". Text is measured in characters, so 255 four-byte characters
  // and one two-byte character pass as 256 despite taking 1,022 bytes. A chunk holds printable
  // ASCII only, from space to "~". Numbers must be JSON integers, so 5.0 is refused although it
  // equals 5, and "confirmed" must be a real boolean, not 1.
  const Case cases[] = {
      {"select", "clients", names(2000, 256), true},
      {"select", "clients", names(2001, 1), false},
      {"select", "clients", nlohmann::json::array({std::string(256, 'a'), std::string(257, 'a')}), false},
      {"select", "clients", nlohmann::json::array({1}), false},
      {"select", "clients", "a", false},
      {"select", "on", true, true},
      {"select", "on", "true", false},
      {"send-again", "confirmed", 1, false},
      {"intake", "size", 20'971'520, true},
      {"intake", "size", 20'971'521, false},
      {"intake", "size", 0, false},
      {"intake", "size", 1, true},
      {"intake", "size", 5.0, false},
      {"intake", "size", "5", false},
      {"intake", "index", 0, true},
      {"intake", "index", 640, true},
      {"intake", "index", 641, false},
      {"intake", "index", -1, false},
      {"intake", "chunk", std::string(44'000, 'A'), true},
      {"intake", "chunk", std::string(44'001, 'A'), false},
      {"intake", "chunk", "ab\ncd", false},
      {"intake", "chunk", "caf\xC3\xA9", false},
      {"intake", "chunk", "a\x7F", false},
      {"intake", "chunk", " ~", true},
      {"connect", "client_secret", std::string(1'000, 's'), true},
      {"connect", "provider", std::string(1'024, 'p'), true},
      {"connect", "participant", std::string(1'025, 'p'), false},
      {"connect", "name", repeat("\xC4\x8D", 1'024), true},  // 1,024 characters, 2,048 bytes
      {"connect", "key", std::string(257, 'k'), false},
      {"retry", "client", std::string(1'000, 's'), false},
      {"intake", "name", std::string(257, 'n'), false},
      {"retry", "file", repeat("\xC4\x8D", 256), true},
      {"retry", "file", repeat("\xC4\x8D", 257), false},
      {"retry", "file", repeat("\xE2\x82\xAC", 255) + "a", true},            // 256 characters, 766 bytes
      {"retry", "file", "a" + repeat("\xF0\x9F\x98\x80", 256), false},      // 257 characters, 1,025 bytes
      {"retry", "file", repeat("\xF0\x9F\x98\x80", 255) + "\xC4\x8D", true},  // 256 characters, 1,022 bytes
      {"retry", "file", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + "/" + c.member);
    EXPECT_EQ(valid_action_member(c.action, c.member, c.value), c.accepted);
  }
}

TEST(VexoActionValues, AllowedMembers) {
  // The list says which members may appear, not which must: "clients" is absent from the accepted
  // "select" data below.
  const std::string_view select[] = {"clients", "on", "start"};
  // An action with no allowed members still accepts an empty object; a single member is enough to
  // refuse it.
  EXPECT_TRUE(action_data_allowed(nlohmann::json::object(), {}, "start"));
  EXPECT_FALSE(action_data_allowed(nlohmann::json{{"x", 1}}, {}, "start"));
  EXPECT_TRUE(action_data_allowed(nlohmann::json{{"on", false}, {"start", "2024-01-01"}}, select, "select"));
  // Member names are compared with case, so "On" is not "on".
  EXPECT_FALSE(action_data_allowed(nlohmann::json{{"On", false}}, select, "select"));
  // The name is allowed but the value is text, so the value rules are applied here too and not
  // just the name list.
  EXPECT_FALSE(action_data_allowed(nlohmann::json{{"on", "false"}}, select, "select"));
}

// Adds the two preconditions of a forwarded action to the shared workspace fixture: a listing that
// names the package, and a connector that is installed and running. They are separate helpers so
// that a test can leave one out and see what is refused.
class VexoRequestsTest : public tesmora::testing::ConnectorWorkspaceTest {
 protected:
  // The listing names the POHODA connector's own package among its apps.
  void allow_package() {
    auto listing = feed_.listing();
    listing["used_by"].push_back({{"app", "pohoda-varnex"}, {"layer", "pohoda"}});
    // A failed ASSERT here returns from the helper only, so the calling test would carry on
    // without the permission.
    ASSERT_THAT(connector_->apply_policy(tesmora::testing::policy_json({listing}).dump()), Succeeds());
  }
  void run_installed() {
    write_state(installed_state("1.0.0"));
    start("1.0.0");
    // Starting the connector may itself record calls. Clearing them leaves just what the test
    // causes.
    clear_calls();
  }
  Result<nlohmann::json> act(const nlohmann::json& data) { return dispatch("pohoda-varnex/act", data); }
};

TEST_F(VexoRequestsTest, StateOfAConnectorThatIsNotInstalled) {
  auto reply = dispatch("pohoda-varnex/state");
  ASSERT_THAT(reply, Succeeds());
  // Compared as a whole, so a member added to the connector status has to be added here as well.
  const nlohmann::json connector = {{"available", true}, {"supported", true}, {"installed", false}, {"review", false},
                                    {"running", false},  {"busy", false},     {"updating", false}, {"version", nullptr},
                                    {"notice", nullptr}, {"last_error", ""},  {"last_error_code", ""}};
  // "pohoda" is null rather than missing: there is no running connector to ask, but the reply
  // keeps its shape.
  EXPECT_EQ(*reply, (nlohmann::json{{"connector", connector}, {"pohoda", nullptr}, {"features", {{"received", true}}}}));
  // "state" takes no data at all, and even an empty object is refused.
  EXPECT_THAT(dispatch("pohoda-varnex/state", nlohmann::json::object()), FailsWith("module_capability"));

  // A second connector shows that the reply varies with the package: its own part is under "sync",
  // and its features include "xml_drop".
  ws_->register_connector(tesmora::testing::make_test_connector(kFolderSyncConnector, dir_.path() / "sync"));
  auto sync = dispatch("tavrimeno-folder-sync/state");
  ASSERT_THAT(sync, Succeeds());
  EXPECT_EQ((*sync)["features"], (nlohmann::json{{"received", true}, {"xml_drop", true}}));
  EXPECT_TRUE(sync->contains("sync"));
}

TEST_F(VexoRequestsTest, StateAsksTheRunningConnectorUnlessItNeedsReview) {
  run_installed();
  auto reply = dispatch("pohoda-varnex/state");
  ASSERT_THAT(reply, Succeeds());
  // This part is the test connector's own answer, naming its version and the path it was asked
  // for, so it proves that the request got through.
  EXPECT_EQ((*reply)["pohoda"], (nlohmann::json{{"version", "1.0.0"}, {"path", "state"}}));
  EXPECT_EQ((*reply)["connector"]["running"], true);

  auto state = saved_state();
  // Saved permissions that differ from the installed ones put the connector into review, although
  // nothing here stops the process started above.
  state.permissions = {"run-at-sign-in"};
  write_state(state);
  // The first request above did ask for "state", so its record must go before the check that no
  // such call follows.
  clear_calls();
  auto review = dispatch("pohoda-varnex/state");
  ASSERT_THAT(review, Succeeds());
  EXPECT_EQ((*review)["connector"]["review"], true);
  EXPECT_EQ((*review)["pohoda"], nullptr);
  // Checks the recorded calls as well as the null, since a connector that was asked and then
  // ignored would give the same reply.
  EXPECT_THAT(calls(), Not(Contains("1.0.0 GET state")));
}

TEST_F(VexoRequestsTest, ActForwardsAllowedActions) {
  allow_package();
  run_installed();
  auto start = act(nlohmann::json{{"action", "start"}});
  ASSERT_THAT(start, Succeeds());
  // Data left out by the caller is forwarded as an empty object, so the connector receives a
  // "data" member either way.
  EXPECT_EQ(*start, (nlohmann::json{{"action", "start"}, {"body", {{"data", nlohmann::json::object()}}}}));
  // The largest list the value rules accept, sent the whole way, so no smaller limit along the
  // route may cut in.
  const nlohmann::json select = {{"clients", names(2000, 256)}, {"on", true}};
  auto selected = act(nlohmann::json{{"action", "select"}, {"data", select}});
  ASSERT_THAT(selected, Succeeds());
  EXPECT_EQ((*selected)["body"], (nlohmann::json{{"data", select}}));
  // A null "data" is accepted in the same way as a missing one.
  EXPECT_THAT(act(nlohmann::json{{"action", "pause"}, {"data", nullptr}}), Succeeds());
}

TEST_F(VexoRequestsTest, ActRefusalsSendNothing) {
  allow_package();
  run_installed();
  // Covers the outer request as well as the data: an unknown member beside "action", a missing
  // action, a name in the wrong case, data that is an array, and a request that is a bare string.
  const nlohmann::json refused[] = {
      {{"action", "start"}, {"data", {{"x", 1}}}},
      {{"action", "start"}, {"extra", 1}},
      {{"action", "intake"}},
      {{"action", "Start"}},
      {{"data", nlohmann::json::object()}},
      {{"action", "select"}, {"data", {{"on", "true"}}}},
      {{"action", "select"}, {"data", {{"clients", names(2001, 1)}}}},
      {{"action", "start"}, {"data", nlohmann::json::array()}},
      "start",
  };
  for (const auto& data : refused) {
    // Cut to 80 characters because the row with 2,001 names would flood the output.
    SCOPED_TRACE(data.dump().substr(0, 80));
    auto reply = act(data);
    ASSERT_THAT(reply, FailsWith("module_capability"));
    EXPECT_EQ(reply.error().message, "This action is outside this Vexo's permissions.");
  }
  // No data at all is refused with the same code as bad data, and so is an unknown request name.
  EXPECT_THAT(dispatch("pohoda-varnex/act"), FailsWith("module_capability"));
  EXPECT_THAT(dispatch("pohoda-varnex/other"), FailsWith("module_capability"));
  // Actions go out as POST. Looking for that alone leaves room for GET requests, such as a health
  // probe.
  for (const auto& call : calls()) EXPECT_THAT(call, Not(::testing::HasSubstr("POST")));
}

TEST_F(VexoRequestsTest, ListingWithoutThePackageRefusesEveryActButStateAnswers) {
  run_installed();  // the feed's listing names only another app
  // Walks the connector's real action table, so an action added there is covered without a change
  // here.
  for (const auto& action : kPohodaConnector.actions) {
    SCOPED_TRACE(std::string(action.name));
    EXPECT_THAT(act(nlohmann::json{{"action", action.name}}), FailsWith("module_capability"));
  }
  // Reading the state does not depend on the listing naming the package; acting does.
  EXPECT_THAT(dispatch("pohoda-varnex/state"), Succeeds());
  for (const auto& call : calls()) EXPECT_THAT(call, Not(::testing::HasSubstr("POST")));
}

TEST_F(VexoRequestsTest, FailingHealthProbeSendsNothing) {
  allow_package();
  // The saved state says 1.0.0 is installed, but start() is not called, so nothing answers the
  // health probe. The action must then fail before it is sent.
  write_state(installed_state("1.0.0"));
  auto reply = act(nlohmann::json{{"action", "start"}});
  ASSERT_THAT(reply, FailsWith("connector_stopped"));
  EXPECT_EQ(reply.error().message, "The connector stopped.");
  for (const auto& call : calls()) EXPECT_THAT(call, Not(::testing::HasSubstr("POST")));
}

TEST_F(VexoRequestsTest, ChooseIsNeverAnsweredInTheCore) {
  // The same answer with and without data, so the refusal does not depend on what was asked for.
  for (const auto& data : {RequestData(), RequestData(nlohmann::json{{"kind", "folder"}})}) {
    auto reply = dispatch("pohoda-varnex/choose", data);
    ASSERT_THAT(reply, FailsWith("chooser_unavailable"));
    EXPECT_EQ(reply.error().message, "This build can't show a file chooser.");
  }
}

TEST_F(VexoRequestsTest, FolderSyncInstallWithSavedKeyFollowsTheOtherSyncConnector) {
  auto sync = tesmora::testing::make_test_connector(kFolderSyncConnector, dir_.path() / "sync");
  // This folder is the one trace of an earlier setup that the test creates, and it is what brings
  // the one-key rule into play on install.
  fs::create_directories(sync->data_dir() / "sync");
  ws_->register_connector(sync);
  // The other sync connector answers "state" with one client, which the install check reads as
  // having accounts.
  tesmora::testing::OtherInstalledConnector dudu(kDazeRaDuduConnector, dir_.path() / "dudu", *ws_, "2.0.0",
                                                 {{"replies", {{"state", {{"body", {{"clients", {"a"}}}}}}}}}, true);
  auto saved = dispatch("connectors/tavrimeno-folder-sync/install", nlohmann::json::object());
  ASSERT_THAT(saved, FailsWith("one_sync_connector_saved"));
  EXPECT_EQ(saved.error().message,
            "Tavrimeno Sync kept its key on this computer, and DAZE-RA Dudu has accounts now. Only one sync "
            "connector can hold a key: remove DAZE-RA Dudu\u2019s accounts first, or install Tavrimeno Sync "
            "without its saved key.");

  // Once stopped, the other connector can no longer say whether it has accounts. Silence must not
  // count as "none", so the install is still refused, but with its own code and advice.
  tesmora::testing::stop_test_instance(dudu.connector()->data_dir());
  auto unknown = dispatch("connectors/tavrimeno-folder-sync/install", nlohmann::json::object());
  ASSERT_THAT(unknown, FailsWith("one_sync_connector_unknown"));
  EXPECT_EQ(unknown.error().message,
            "Tesmora cannot tell whether DAZE-RA Dudu holds a key, because it does not answer. Start it, or "
            "remove it, and try again.");
  // Without the saved setup the rule does not apply: the review gate answers.
  EXPECT_THAT(dispatch("connectors/tavrimeno-folder-sync/install", nlohmann::json{{"without_saved_setup", true}}),
              FailsWith("connector_unavailable"));
}

TEST(FolderChoice, OwnFoldersAndLinks) {
  tesmora::testing::TempDir dir;
  const auto root = dir.path();
  // "connectorsX" begins with the same letters as "connectors" but is a different folder, so a
  // comparison by text prefix would wrongly refuse it.
  for (auto name : {"connectors/pohoda", "data/pohoda/inner", "connectorsX", "plain"}) fs::create_directories(root / name);
  fs::create_directory_symlink(root / "plain", root / "link");
  // "gone" is never created: a missing folder in the list must not upset the check of the others.
  const std::vector<fs::path> own = {root / "connectors", root / "data" / "pohoda", root / "gone"};
  struct Case {
    fs::path path;
    bool allowed;
  };
  // An own folder and whatever lies below it are refused, but a parent such as root is allowed
  // although it contains them. The link is refused although its target "plain" is fine by itself.
  // "plain/../connectors" shows that the path is resolved before it is compared, and a folder that
  // does not exist cannot be chosen.
  const Case cases[] = {
      {root / "plain", true},
      {root / "connectorsX", true},
      {root, true},
      {root / "link", false},
      {root / "connectors", false},
      {root / "connectors" / "pohoda", false},
      {root / "data" / "pohoda", false},
      {root / "data" / "pohoda" / "inner", false},
      {root / "plain" / ".." / "connectors", false},
      {root / "nothing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(folder_choice_allowed(c.path, own), c.allowed);
  }
}

}  // namespace
}  // namespace tesmora::workspace
