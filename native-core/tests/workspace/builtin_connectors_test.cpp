/*
 * Checks the lookup of built-in connectors by package name and the rule that only one of two sync
 * connectors, folder sync and Dudu, may hold a key on a computer. An action on one connector first
 * yields a conflict naming the other. The other's JSON reply, or null when the request failed, is
 * classified into a state, and that state together with a prepared refusal becomes an error or
 * none. Installing has refusals of its own, chosen by the package being installed.
 */
#include "workspace/connectors/builtin_connectors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesmora::workspace {
namespace {

// The whole package name must match, including case. Results are compared by address, so the
// lookup has to return the shared constants themselves and not copies.
TEST(BuiltinConnectors, LookupByPackageOnly) {
  EXPECT_EQ(builtin_connector("pohoda-varnex"), &kPohodaConnector);
  EXPECT_EQ(builtin_connector("pohoda"), nullptr);
  EXPECT_EQ(builtin_connector("daze-ra-dudu"), &kDazeRaDuduConnector);
  EXPECT_EQ(builtin_connector("Daze-ra-dudu"), nullptr);
}

// Which actions are guarded depends on the package: "start" is guarded for Dudu but not for folder
// sync. A package outside the pair never conflicts.
TEST(BuiltinConnectors, ConflictOnlyForGuardedActions) {
  EXPECT_EQ(sync_connector_conflict("tavrimeno-folder-sync", "connect")->other, &kDazeRaDuduConnector);
  EXPECT_EQ(sync_connector_conflict("daze-ra-dudu", "start")->other, &kFolderSyncConnector);
  EXPECT_FALSE(sync_connector_conflict("tavrimeno-folder-sync", "start"));
  EXPECT_FALSE(sync_connector_conflict("pohoda", "connect"));
  // The refusal names the connector that is in the way and the step that frees its key, not the
  // connector being connected.
  EXPECT_EQ(one_sync_act_refusal(*sync_connector_conflict("tavrimeno-folder-sync", "connect")).message,
            "Only one sync connector can hold a key on this computer. Remove DAZE-RA Dudu\u2019s "
            "accounts first.");
}

TEST(BuiltinConnectors, OutcomeMatrix) {
  const auto refusal = one_sync_act_refusal(*sync_connector_conflict("daze-ra-dudu", "connect"));
  struct Case {
    const char* why;
    const BuiltinConnector* other;
    // No value stands for a failed request and reaches the classifier as a null pointer.
    std::optional<nlohmann::json> reply;
    OtherSyncState state;
    // A null code means that no error is expected; a null message means that only the code is
    // checked.
    const char* code;
    const char* message;
  };
  // The rows fix the order of precedence. "Not installed" wins over listed clients, and clients
  // win over busy. With the key unknown, busy gives Busy rather than NoAnswer. A "saved" that is
  // the string "yes" and not a boolean counts as no answer.
  const Case cases[] = {
      {"folder sync saved key", &kFolderSyncConnector,
       nlohmann::json{{"sync", {{"account", {{"saved", true}}}, {"busy", false}}}}, OtherSyncState::HoldsKey,
       "one_sync_connector",
       "Only one sync connector can hold a key on this computer. Remove the key from Tavrimeno Sync first."},
      {"folder sync busy without key", &kFolderSyncConnector,
       nlohmann::json{{"sync", {{"account", {{"saved", false}}}, {"busy", true}}}}, OtherSyncState::Busy,
       "one_sync_connector_wait",
       "Tavrimeno Sync is finishing a step and may be adding a key. Try again in a moment."},
      {"folder sync unknown", &kFolderSyncConnector, nlohmann::json{{"sync", {{"account", {{"saved", "yes"}}}}}},
       OtherSyncState::NoAnswer, "one_sync_connector_unknown",
       "Tesmora cannot tell whether Tavrimeno Sync holds a key, because it does not answer. Start it, "
       "or remove it, and try again."},
      {"request failed", &kDazeRaDuduConnector, std::nullopt, OtherSyncState::NoAnswer,
       "one_sync_connector_unknown", nullptr},
      {"not installed", &kDazeRaDuduConnector,
       nlohmann::json{{"connector", {{"installed", false}}}, {"sapi", {{"clients", {1}}}}}, OtherSyncState::NoKey,
       nullptr, nullptr},
      {"dudu with clients", &kDazeRaDuduConnector, nlohmann::json{{"sapi", {{"clients", {1}}, {"busy", true}}}},
       OtherSyncState::HoldsKey, "one_sync_connector", nullptr},
      {"dudu no clients", &kDazeRaDuduConnector, nlohmann::json{{"sapi", {{"clients", nlohmann::json::array()}}}},
       OtherSyncState::NoKey, nullptr, nullptr},
      {"dudu unknown but busy", &kDazeRaDuduConnector, nlohmann::json{{"sapi", {{"busy", true}}}},
       OtherSyncState::Busy, "one_sync_connector_wait",
       "DAZE-RA Dudu is finishing a step and may be adding a key. Try again in a moment."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto state = classify_other_sync_state(*c.other, c.reply ? &*c.reply : nullptr);
    EXPECT_EQ(state, c.state);
    // The refusal has to match the direction: when folder sync is the other connector, Dudu is the
    // one acting, and the reverse. The HoldsKey message is that refusal's text, as the first row
    // shows.
    const auto err = one_sync_connector_error(
        state, *c.other,
        c.other == &kFolderSyncConnector ? refusal
                                         : one_sync_act_refusal(*sync_connector_conflict(
                                               "tavrimeno-folder-sync", "connect")));
    if (!c.code) {
      EXPECT_FALSE(err.has_value());
      // Only the NoKey rows end here, since there is no error to look into.
      continue;
    }
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->code, c.code);
    if (c.message) { EXPECT_EQ(err->message, c.message); }
  }
}

// The argument is the package to be installed, and the message names its counterpart as the one
// whose accounts stand in the way.
TEST(BuiltinConnectors, InstallRefusals) {
  EXPECT_EQ(one_sync_install_refusal("tavrimeno-folder-sync").message,
            "Tavrimeno Sync kept its key on this computer, and DAZE-RA Dudu has accounts now. Only one "
            "sync connector can hold a key: remove DAZE-RA Dudu\u2019s accounts first, or install "
            "Tavrimeno Sync without its saved key.");
  EXPECT_EQ(one_sync_install_refusal("daze-ra-dudu").code, "one_sync_connector_saved");
  // The pairing holds for the two sync packages only; another built-in connector has no
  // counterpart and gives null.
  EXPECT_EQ(other_sync_connector("daze-ra-dudu"), &kFolderSyncConnector);
  EXPECT_EQ(other_sync_connector("pohoda"), nullptr);
}

}  // namespace
}  // namespace tesmora::workspace
