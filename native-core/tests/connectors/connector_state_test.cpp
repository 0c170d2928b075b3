// The saved connector state, its receipts and the queries built on it.
#include "workspace/connectors/connector_state.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/strict_reader.hpp"
#include "support/matchers.hpp"
#include "support/package_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

// The exact bytes of a saved default state: compact, all 14 members in this fixed order, with the
// empty optional ones written as null. The first test compares the file with this text byte for
// byte, so a new, renamed or moved member has to be changed here too.
constexpr std::string_view kDefaultText =
    R"({"installed":false,"permissions":[],"active":null,"previous":null,"staged":null,"highest":"",)"
    R"("blocked":[],"auto_update":true,"last_checked":0,"last_error":"","last_error_code":"","notice":null,)"
    R"("failures":0,"retry_at":0})";

// A launcher for a platform that can't run connector programs. Steps and starts fail with
// "unexpected", a code no test here expects, so a call that should have stopped at supported()
// shows up by its code.
class NoProgramsLauncher : public ConnectorLauncher {
 public:
  bool supported() const override { return false; }
  Result<nlohmann::json> run_step(const fs::path&, const fs::path&, const std::vector<std::string>&,
                                  std::chrono::seconds) override {
    return fail("unexpected", "no step expected");
  }
  Result<void> start_background(const fs::path&, const fs::path&) override {
    return fail("unexpected", "no start expected");
  }
  ConnectorProcessesEnded end_processes(const fs::path&, std::chrono::milliseconds,
                                        std::chrono::milliseconds) override {
    return {};  // nothing can have run
  }
};

// Gives each test its own temporary folder with a connector in it. The connector starts without a
// listing, so nothing verifies until a test calls apply_listing(); the tests of plain loading and
// saving don't need one.
class ConnectorStateTest : public ::testing::Test {
 protected:
  void SetUp() override { connector_ = tesmora::testing::make_test_connector(kPohodaConnector, dir_.path()); }

  // Applies a policy whose one listing carries `key`. Envelopes from envelope() verify under the
  // default key; passing another key makes envelopes that are already stored stop verifying.
  void apply_listing(const tesmora::testing::TestSigningKey& key = tesmora::testing::rfc8032_key_1()) {
    const auto listing = tesmora::testing::builtin_listing_json(kPohodaConnector, key);
    ASSERT_THAT(connector_->apply_policy(tesmora::testing::policy_json({listing}).dump()), Succeeds());
  }

  // A signed envelope of the test connector at `version`, its manifest's
  // "api" replaced when given.
  static SignedEnvelope envelope(std::string_view version, std::optional<int> api = std::nullopt) {
    auto release = tesmora::testing::build_test_connector_release(kPohodaConnector, version);
    if (api) {
      release.manifest["api"] = *api;
      // The envelope is what gets returned, so it is built and signed again from the changed
      // manifest. Without this it would still carry the former "api".
      release.envelope = tesmora::testing::signed_envelope_json(release.manifest.dump());
    }
    return *SignedEnvelope::deserialize(release.envelope.dump());
  }

  fs::path state_file() const { return connector_->path("state.json"); }

  // Matches by prefix alone, so a file such as receipt-notes.txt is counted as well. Sorted
  // because a directory iterator gives no fixed order; the order is by name, not by time of
  // saving.
  std::vector<fs::path> receipts() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(connector_->folder())) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("receipt-")) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  TempDir dir_;
  // Declared after dir_, so it is released before the temporary folder it lives in.
  std::shared_ptr<Connector> connector_;
};

TEST_F(ConnectorStateTest, NoFileIsTheDefaultStateWrittenInItsExactForm) {
  const auto loaded = load_connector_state(*connector_);
  ASSERT_THAT(loaded, Succeeds());
  EXPECT_EQ(*loaded, ConnectorState{});
  // Equality with ConnectorState{} would also hold if both had updates off, so the value itself is
  // checked.
  EXPECT_TRUE(loaded->auto_update);
  ASSERT_THAT(save_connector_state(*connector_, *loaded, "checked"), Succeeds());
  EXPECT_EQ(read_file(state_file()), kDefaultText);
}

TEST_F(ConnectorStateTest, AcceptedFormsLoadWithDefaultsFilledIn) {
  ConnectorState auto_off;
  auto_off.auto_update = false;
  ConnectorState installed;
  installed.installed = true;
  installed.permissions = {"x"};
  ConnectorState with_notice;
  with_notice.notice = Notice{"c", "m", "2026-01-01T00:00:00.000Z"};
  // The largest 32-bit value, and below it the largest 64-bit one. Both must load unchanged; one
  // more in "failures", 4294967296, is among the refused texts of a later test.
  with_notice.failures = 4'294'967'295u;
  with_notice.retry_at = 18'446'744'073'709'551'615u;
  // A member that is left out keeps its default, and null is accepted for the optional ones. An
  // array fills the members by position: [true,["x"]] sets installed and permissions, and the rest
  // stay at their defaults. Unknown members are skipped, whatever is nested in them.
  const std::vector<std::pair<std::string, ConnectorState>> cases = {
      {"{}", ConnectorState{}},
      {" {\"auto_update\":false}\n", auto_off},
      {R"({"active":null,"notice":null,"staged":null,"previous":null})", ConnectorState{}},
      {R"([true,["x"]])", installed},
      {R"({"unknown":{"deep":[1,null]},"installed":true,"permissions":["x"]})", installed},
      {R"({"notice":["c","m","2026-01-01T00:00:00.000Z"],"failures":4294967295,"retry_at":18446744073709551615})",
       with_notice},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    write_file(state_file(), text);
    const auto loaded = load_connector_state(*connector_);
    ASSERT_THAT(loaded, Succeeds());
    EXPECT_EQ(*loaded, expected);
  }
}

TEST_F(ConnectorStateTest, AnUnknownMemberIsGoneAfterTheNextSave) {
  write_file(state_file(), R"({"later":1,"highest":"1.2.3"})");
  auto loaded = load_connector_state(*connector_);
  ASSERT_THAT(loaded, Succeeds());
  ASSERT_THAT(save_connector_state(*connector_, *loaded, "checked"), Succeeds());
  const auto saved = nlohmann::json::parse(read_file(state_file()));
  EXPECT_FALSE(saved.contains("later"));
  EXPECT_EQ(saved["highest"], "1.2.3");
  // The file held two members, one of them unknown. The save writes the whole state, so all 14
  // known members are there afterwards.
  EXPECT_EQ(saved.size(), 14u);
}

TEST_F(ConnectorStateTest, RefusedStatesFailWithoutTouchingTheFile) {
  // In turn: null for members that aren't optional, numbers out of range or not written as
  // integers (1e3 is refused although it equals 1000), a notice with a part missing, an array of
  // 15 values for 14 members, a repeated member, text after the value, a value of the wrong type,
  // and an empty file. An empty file is not treated like a missing one, which loads as the
  // default.
  const std::vector<std::string> refused = {
      R"({"auto_update":null})",
      R"({"highest":null})",
      R"({"failures":-1})",
      R"({"failures":4294967296})",
      R"({"retry_at":1.5})",
      R"({"last_checked":1e3})",
      R"({"notice":{"code":"c","message":"m"}})",
      R"({"notice":["c","m"]})",
      R"([false,[],null,null,null,"",[],true,0,"","",null,0,0,0])",
      R"({"installed":true,"installed":true})",
      R"({"installed":true} x)",
      R"("state")",
      "",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    write_file(state_file(), text);
    const auto loaded = load_connector_state(*connector_);
    ASSERT_THAT(loaded, FailsWith("connector_state"));
    EXPECT_EQ(loaded.error().message, "The saved connector settings need review. Nothing was changed.");
    // The refused text must survive byte for byte, so that a failed load never replaces settings
    // with defaults.
    EXPECT_EQ(read_file(state_file()), text);
  }
}

TEST_F(ConnectorStateTest, TheSizeLimitIsInclusive) {
  std::string text = "{\"installed\":true}";
  // Spaces after the value are valid JSON, so padding changes the size and nothing else. The text
  // is exactly kMaxStateBytes long here and one byte longer in the second write.
  text.resize(kMaxStateBytes, ' ');
  write_file(state_file(), text);
  const auto at_limit = load_connector_state(*connector_);
  ASSERT_THAT(at_limit, Succeeds());
  EXPECT_TRUE(at_limit->installed);
  write_file(state_file(), text + " ");
  EXPECT_THAT(load_connector_state(*connector_), FailsWith("connector_state"));
}

TEST_F(ConnectorStateTest, ALinkIsRefusedAndADanglingLinkIsTheDefault) {
  write_file(dir_.path() / "elsewhere.json", R"({"installed":true})");
  // The target holds a state that would load by itself, so the refusal comes from the link.
  fs::create_symlink(dir_.path() / "elsewhere.json", state_file());
  EXPECT_THAT(load_connector_state(*connector_), FailsWith("connector_state"));
  // Removes the link, not the file it points to.
  fs::remove(state_file());
  fs::create_symlink(dir_.path() / "missing.json", state_file());
  const auto dangling = load_connector_state(*connector_);
  ASSERT_THAT(dangling, Succeeds());
  EXPECT_EQ(*dangling, ConnectorState{});
  fs::remove(state_file());
  // Something that exists but isn't a regular file is an error, not a missing state.
  fs::create_directory(state_file());
  EXPECT_THAT(load_connector_state(*connector_), FailsWith("connector_state"));
}

TEST_F(ConnectorStateTest, AKilledSaveLeavesTheOldOrTheNewState) {
  ConnectorState first;
  // Long texts of different lengths make each save write more and keep the two states apart. A cut
  // or mixed file would either fail to load or equal neither state.
  first.highest = std::string(20'000, '1');
  ConnectorState second;
  second.installed = true;
  second.last_error = std::string(30'000, '2');
  ASSERT_THAT(save_connector_state(*connector_, first, "checked"), Succeeds());
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 15; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves the two states in turn, beginning with `second`, and never leaves this
      // loop. It must not return into the test runner, which would run on in two processes.
      for (int i = 0;; ++i) (void)save_connector_state(*connector_, i % 2 ? first : second, "checked");
    }
    // Waits between 1,000 and 20,999 microseconds, so the kill lands at a different point of a
    // save from round to round.
    usleep(1'000 + random() % 20'000);
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone; otherwise it could still be writing during the load
    // below.
    waitpid(child, &status, 0);
    const auto loaded = load_connector_state(*connector_);
    ASSERT_THAT(loaded, Succeeds());
    EXPECT_TRUE(*loaded == first || *loaded == second);
  }
}

TEST_F(ConnectorStateTest, EachSaveLeavesAReceiptWithVerifiedSummaries) {
  apply_listing();
  ConnectorState state;
  ASSERT_THAT(save_connector_state(*connector_, state, "installed"), Succeeds());
  state.active = envelope("1.4.2");
  ASSERT_THAT(save_connector_state(*connector_, state, "restart"), Succeeds());
  const auto found = receipts();
  ASSERT_EQ(found.size(), 2u);
  // The receipts come sorted by their hex names, which say nothing about which save was first, so
  // the actions are collected as a set.
  std::set<std::string> actions;
  for (const auto& path : found) {
    const auto name = path.filename().string();
    EXPECT_THAT(name, ::testing::MatchesRegex("receipt-[0-9a-f]{64}\\.json"));
    const auto text = read_file(path);
    const auto receipt = nlohmann::json::parse(text);
    actions.insert(receipt["action"].get<std::string>());
    EXPECT_EQ(receipt["connector"], "pohoda");
    EXPECT_EQ(receipt["previous"], nullptr);
    EXPECT_EQ(receipt["staged"], nullptr);
    // nlohmann::json keeps object keys sorted, so parsing and dumping gives back the same text
    // only if it was compact and sorted already.
    EXPECT_EQ(receipt.dump(), text);  // compact, keys in byte order
    if (receipt["action"] == "restart") {
      ASSERT_TRUE(receipt["active"].is_object());
      EXPECT_EQ(receipt["active"]["version"], "1.4.2");
      EXPECT_EQ(receipt["active"]["sha256"].get<std::string>().size(), 64u);
      EXPECT_THAT(text, ::testing::HasSubstr(R"({"sha256":)"));
    } else {
      EXPECT_EQ(receipt["active"], nullptr);
    }
  }
  EXPECT_EQ(actions, (std::set<std::string>{"installed", "restart"}));

  // After a key change the stored envelope no longer verifies.
  for (const auto& path : found) fs::remove(path);
  // The state still holds the same envelope; only the key in the listing changes. The save
  // succeeds all the same, and the receipt gives null in place of a summary that can't be
  // verified.
  apply_listing(tesmora::testing::rfc8032_key_2());
  ASSERT_THAT(save_connector_state(*connector_, state, "checked"), Succeeds());
  ASSERT_EQ(receipts().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(read_file(receipts()[0]))["active"], nullptr);
}

TEST_F(ConnectorStateTest, OnlyTheNewestReceiptsAreKept) {
  // One hour back, so the receipt written by the save below is newer than the ones made here.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (std::size_t i = 0; i < kKeptReceipts; ++i) {
    // Counting from 10,000 keeps the numbers at five digits, so the order of the names is the
    // order of the numbers.
    const auto path = connector_->path("receipt-old" + std::to_string(10'000 + i) + ".json");
    write_file(path, "{}");
    // Numbers 0 and 1 get the same time, 2 and 3 one second more, and so on. The save brings the
    // receipts to one over the limit, so one must go: 10000 and 10001 are equally old, and the
    // lower name is removed.
    fs::last_write_time(path, base + std::chrono::seconds(i / 2));  // pairs share a time: the name decides
  }
  write_file(connector_->path("receipt-notes.txt"), "kept");
  ASSERT_THAT(save_connector_state(*connector_, ConnectorState{}, "checked"), Succeeds());
  // receipts() counts by prefix: kKeptReceipts .json files plus the .txt file.
  EXPECT_EQ(receipts().size(), kKeptReceipts + 1);  // the .txt file is not a receipt
  EXPECT_FALSE(fs::exists(connector_->path("receipt-old10000.json")));
  EXPECT_TRUE(fs::exists(connector_->path("receipt-old10001.json")));
  EXPECT_TRUE(fs::exists(connector_->path("receipt-notes.txt")));
}

TEST_F(ConnectorStateTest, NeedsReviewComparesPermissionSetsAndTheApi) {
  apply_listing();
  // The listing names the three permissions in this order.
  const std::string a(kPohodaConnector.permissions[0]);
  const std::string b(kPohodaConnector.permissions[1]);
  const std::string c3(kPohodaConnector.permissions[2]);
  struct Case {
    const char* name;
    bool installed;
    std::vector<std::string> permissions;
    std::optional<SignedEnvelope> active;
    bool expected;
  };
  const auto api3 = envelope("1.4.2");
  const auto api4 = envelope("1.4.2", 4);
  // The content of 1.4.2 with the signature made for 1.4.3, so it is well formed but doesn't
  // verify.
  auto foreign = api3;
  foreign.signature = envelope("1.4.3").signature;
  // Permissions are compared as sets: {c3, c3, b, a, a} equals the listed {a, b, c3}, while one
  // too few or one too many asks for a review. Without an installation the answer is false even
  // with api 4 and no permissions. A missing or unverified active release gives no reason for a
  // review by itself.
  const std::vector<Case> cases = {
      {"not installed", false, {}, api4, false},
      {"one missing", true, {a, c3}, api3, true},
      {"one more", true, {a, b, c3, "extra"}, api3, true},
      {"duplicates collapse, order ignored", true, {c3, c3, b, a, a}, api3, false},
      {"api 4", true, {a, b, c3}, api4, true},
      {"no active", true, {a, b, c3}, std::nullopt, false},
      {"active not verifying", true, {a, b, c3}, foreign, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectorState state;
    state.installed = c.installed;
    state.permissions = c.permissions;
    state.active = c.active;
    EXPECT_EQ(needs_review(*connector_, state), c.expected);
  }
}

TEST_F(ConnectorStateTest, WithoutAListingQueriesAnswerNone) {
  ConnectorState state;
  state.installed = true;
  // With no permissions and api 4 this state has two reasons for a review, so the false below
  // comes from the missing listing.
  state.active = envelope("1.4.2", 4);
  EXPECT_FALSE(needs_review(*connector_, state));
  EXPECT_EQ(verified_release(*connector_, state.active), std::nullopt);
  const auto listing = connector_listing(*connector_);
  ASSERT_THAT(listing, FailsWith("connector_unavailable"));
  EXPECT_EQ(listing.error().message, "This Tesmora doesn\u2019t include the Pohoda connector.");
  apply_listing();
  EXPECT_THAT(connector_listing(*connector_), Succeeds());
  // The same envelope verifies once the listing is there. Its api of 4 doesn't keep it from being
  // returned; judging the api is left to needs_review().
  const auto manifest = verified_release(*connector_, state.active);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->api, 4u);
}

TEST_F(ConnectorStateTest, RequireSupportedAsksTheLauncher) {
  EXPECT_THAT(require_supported(*connector_), Succeeds());
  // Uses its own subfolder, so the two connectors share no files.
  auto unsupported = tesmora::testing::make_test_connector(kPohodaConnector, dir_.path() / "other",
                                                           std::make_shared<NoProgramsLauncher>());
  const auto refused = require_supported(*unsupported);
  ASSERT_THAT(refused, FailsWith("connector_windows_only"));
  EXPECT_EQ(refused.error().message, kPohodaConnector.platform_text);
}

TEST_F(ConnectorStateTest, SavedSetupIsARealFolderAndDeletingNeverFollowsLinks) {
  const auto setup = connector_->data_dir() / std::string(kPohodaConnector.setup_folder);
  EXPECT_FALSE(has_saved_setup(*connector_));
  // Deleting a setup that isn't there succeeds, so callers needn't check first.
  EXPECT_THAT(delete_saved_setup(*connector_), Succeeds());

  fs::create_directories(dir_.path() / "target");
  write_file(dir_.path() / "target" / "keep.txt", "keep");
  fs::create_directories(connector_->data_dir());
  // Here the setup folder itself is a link. It doesn't count as a saved setup, and deleting
  // reports success but leaves both the link and its target in place.
  fs::create_directory_symlink(dir_.path() / "target", setup);
  EXPECT_FALSE(has_saved_setup(*connector_));
  EXPECT_THAT(delete_saved_setup(*connector_), Succeeds());
  EXPECT_TRUE(fs::is_symlink(setup));
  EXPECT_EQ(read_file(dir_.path() / "target" / "keep.txt"), "keep");

  fs::remove(setup);
  fs::create_directories(setup / "inner");
  write_file(setup / "inner" / "a.txt", "a");
  // Now the folder is real and the link lies inside it. Deleting removes the link along with the
  // folder, and keep.txt behind it must survive.
  fs::create_symlink(dir_.path() / "target", setup / "link");
  EXPECT_TRUE(has_saved_setup(*connector_));
  ASSERT_THAT(delete_saved_setup(*connector_), Succeeds());
  EXPECT_FALSE(fs::exists(setup));
  EXPECT_EQ(read_file(dir_.path() / "target" / "keep.txt"), "keep");
}

}  // namespace
}  // namespace tesmora::workspace
