/*
 * Sends page requests through handle_provider_bridge_request and checks what comes back: the inner
 * request that would be forwarded, or the exact code and message of the refusal. The fixture opens
 * a real workspace in a temporary folder, then writes four definitions with different capabilities
 * and three saved rooms, so a row's outcome follows from its provider, surface, room, path and
 * data. The handler returns the inner request without running it, so the tests compare values and
 * need no answering service. The second test rewrites the store under the open workspace to show
 * that definitions are looked up again per request. The last test needs no workspace and covers
 * which connector a capability list yields.
 */
#include "workspace/vexo_store/provider_bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "workspace/store/inner_request.hpp"
#include "workspace/vexo_store/provider_store_requests.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using nlohmann::ordered_json;
using provider_store::GrantedConnector;
using tesmora::testing::TempDir;

constexpr std::string_view kOutside = "This action is outside this Vexo's permissions.";
// Room ids have 64 characters, and a, b and c are valid lower case hex digits. The table relies on
// this: 64 times 'A' is refused for its form, while 64 times 'e' has a good form and fails because
// no such room is saved.
const std::string kNotesRoom(64, 'a');
const std::string kTavrimenoRoom(64, 'b');
const std::string kStorageRoom(64, 'c');

// Replaces the capabilities of the shared fixture definition and leaves its other members alone,
// so two providers here differ in id and capabilities alone.
ordered_json definition(std::string_view id, std::vector<std::string> capabilities) {
  auto value = tesmora::testing::vexo_definition(id);
  value["capabilities"] = capabilities;
  return value;
}

// The optional separates a request without a data member from one whose data is JSON null. The
// test below is on the optional, so passing nlohmann::json(nullptr) still writes "data": null, and
// an empty object counts as data.
nlohmann::json bridge(std::string_view provider, std::string_view surface, std::string_view room_id, std::string_view path,
                      std::optional<nlohmann::json> data = std::nullopt) {
  nlohmann::json request{{"provider", provider}, {"surface", surface}, {"room_id", room_id}, {"path", path}};
  if (data) request["data"] = *data;
  return request;
}

class ProviderBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workspace is opened first because save_room writes through its store; the definitions
    // are then written into the folder it already has open.
    ws_ = *Workspace::open(dir_.path());
    tesmora::testing::write_vexo_store_definitions(
        dir_.path(), {definition("notes-vexo", {"room.chat"}), definition("storage-vexo", {"room.storage"}),
                      definition("pohoda-varnex", {"pohoda.collect"}),
                      definition("tavrimeno", {"tavrimeno.connections"})});
    save_room(kNotesRoom, "notes-vexo");
    save_room(kTavrimenoRoom, "tavrimeno");
    save_room(kStorageRoom, "storage-vexo");
  }
  // Inserts the row directly, so the values must match the columns of vexo_rooms in number and
  // order. The id and provider are pasted into the SQL text and must hold no quotes. The reference
  // uses the first four characters of the id, such as r-aaaa, so rooms need different beginnings
  // to get different references.
  void save_room(const std::string& id, const std::string& provider) {
    testing::exec(ws_->store(), "INSERT INTO vexo_rooms VALUES('" + id + "','Room','" + provider +
                                    "','[]','2026-01-02T03:04:05.000Z','r-" + id.substr(0, 4) + "',1)");
  }

  TempDir dir_;
  std::shared_ptr<Workspace> ws_;
};

TEST_F(ProviderBridgeTest, ForwardsOnlyWhatTheDefinitionGrants) {
  struct Case {
    const char* name;
    nlohmann::json request;
    std::optional<InnerRequest> forwarded;  // none: refused
    // Rows that leave out the code and message expect the permission refusal. Rows about a
    // provider that is not installed or a room that is missing name their own.
    std::string code = "module_capability";
    std::string_view message = kOutside;
  };
  // Builds the envelope in which room paths are forwarded. Passing nullptr as data gives a null
  // member, not an absent one, and room/state is expected in that form. Both room/state and its
  // spelled-out query must arrive as room/state?space=tavrimeno-sync.
  const auto room_request = [](const std::string& room, std::string_view path, nlohmann::json data) {
    return InnerRequest{"vexos/room/request", nlohmann::json{{"room_id", room}, {"path", path}, {"data", std::move(data)}}};
  };
  // Several rows fix the order of the checks. With ghost-vexo and the bad surface "Vexo" the
  // missing installation is reported, so the provider is looked up before the surface is judged.
  // With ghost-vexo and 1,500,000 bytes of data the permission refusal comes back instead, so size
  // is judged before the lookup. Data rules depend on the path: state paths refuse even {}, act
  // and send require data, and room/info takes {} or the room's own id and forwards that id in
  // both cases.
  const std::vector<Case> cases = {
      {"not installed, before the surface", bridge("ghost-vexo", "Vexo", "", "app/definition"), std::nullopt,
       "app_not_installed", "Install this Vexo from the store to open its saved rooms."},
      {"capital surface", bridge("notes-vexo", "Vexo", "", "app/definition"), std::nullopt},
      {"empty surface", bridge("notes-vexo", "", "", "app/definition"), std::nullopt},
      {"vexo surface with a room", bridge("notes-vexo", "vexo", kNotesRoom, "app/definition"), std::nullopt},
      {"definition on the vexo surface", bridge("notes-vexo", "vexo", "", "app/definition"),
       InnerRequest{"provider-store/definition", nlohmann::json{{"provider", "notes-vexo"}}}},
      {"definition with null data", bridge("notes-vexo", "vexo", "", "app/definition", nlohmann::json(nullptr)),
       InnerRequest{"provider-store/definition", nlohmann::json{{"provider", "notes-vexo"}}}},
      {"definition with data", bridge("notes-vexo", "vexo", "", "app/definition", nlohmann::json::object()), std::nullopt},
      {"definition on the room surface", bridge("notes-vexo", "room", kNotesRoom, "app/definition"),
       InnerRequest{"provider-store/definition", nlohmann::json{{"provider", "notes-vexo"}}}},
      {"no connector granted", bridge("notes-vexo", "vexo", "", "pohoda/state"), std::nullopt},
      {"connector state", bridge("pohoda-varnex", "vexo", "", "pohoda/state"),
       InnerRequest{"pohoda-varnex/state", std::nullopt}},
      {"another prefix: sync", bridge("pohoda-varnex", "vexo", "", "sync/state"), std::nullopt},
      {"another prefix: sapi", bridge("pohoda-varnex", "vexo", "", "sapi/state"), std::nullopt},
      {"state with data", bridge("pohoda-varnex", "vexo", "", "pohoda/state", nlohmann::json::object()), std::nullopt},
      {"act without data", bridge("pohoda-varnex", "vexo", "", "pohoda/act"), std::nullopt},
      {"act with data", bridge("pohoda-varnex", "vexo", "", "pohoda/act", nlohmann::json::object()),
       InnerRequest{"pohoda-varnex/act", nlohmann::json::object()}},
      {"choose with data", bridge("pohoda-varnex", "vexo", "", "pohoda/choose", nlohmann::json{{"folder", 1}}),
       InnerRequest{"pohoda-varnex/choose", nlohmann::json{{"folder", 1}}}},
      {"bare prefix", bridge("pohoda-varnex", "vexo", "", "pohoda"), std::nullopt},
      {"action with a slash", bridge("pohoda-varnex", "vexo", "", "pohoda/act/x", nlohmann::json::object()), std::nullopt},
      {"connector on the room surface", bridge("pohoda-varnex", "room", kNotesRoom, "pohoda/state"), std::nullopt},
      {"room state", bridge("notes-vexo", "room", kNotesRoom, "room/state"),
       room_request(kNotesRoom, "room/state?space=tavrimeno-sync", nullptr)},
      {"room state of the sync space", bridge("notes-vexo", "room", kNotesRoom, "room/state?space=tavrimeno-sync"),
       room_request(kNotesRoom, "room/state?space=tavrimeno-sync", nullptr)},
      {"room state with data", bridge("notes-vexo", "room", kNotesRoom, "room/state", nlohmann::json::object()), std::nullopt},
      {"room state with data, tavrimeno", bridge("tavrimeno", "room", kTavrimenoRoom, "room/state", nlohmann::json::object()),
       std::nullopt},
      {"send", bridge("notes-vexo", "room", kNotesRoom, "room/send", nlohmann::json{{"text", "hi"}}),
       room_request(kNotesRoom, "room/send", nlohmann::json{{"text", "hi"}})},
      {"send without data", bridge("notes-vexo", "room", kNotesRoom, "room/send"), std::nullopt},
      {"send without room.chat, tavrimeno", bridge("tavrimeno", "room", kTavrimenoRoom, "room/send", nlohmann::json::object()),
       std::nullopt},
      {"storage without room.storage", bridge("notes-vexo", "room", kNotesRoom, "room/storage/get", nlohmann::json{{"key", "k"}}),
       std::nullopt},
      {"storage set", bridge("storage-vexo", "room", kStorageRoom, "room/storage/set", nlohmann::json{{"key", "k"}}),
       room_request(kStorageRoom, "room/storage/set", nlohmann::json{{"key", "k"}})},
      {"storage get without data", bridge("storage-vexo", "room", kStorageRoom, "room/storage/get"), std::nullopt},
      {"room info of another room", bridge("notes-vexo", "room", kNotesRoom, "room/info", nlohmann::json{{"room_id", kStorageRoom}}),
       std::nullopt},
      {"room info with a number", bridge("notes-vexo", "room", kNotesRoom, "room/info", nlohmann::json{{"room_id", 1}}),
       std::nullopt},
      {"room info with {}", bridge("notes-vexo", "room", kNotesRoom, "room/info", nlohmann::json::object()),
       InnerRequest{"vexos/room", nlohmann::json{{"room_id", kNotesRoom}}}},
      {"vexos/room with its own id", bridge("notes-vexo", "room", kNotesRoom, "vexos/room", nlohmann::json{{"room_id", kNotesRoom}}),
       InnerRequest{"vexos/room", nlohmann::json{{"room_id", kNotesRoom}}}},
      {"room of another provider", bridge("notes-vexo", "room", kStorageRoom, "vexos/room"), std::nullopt},
      {"room id not hex", bridge("notes-vexo", "room", std::string(64, 'A'), "vexos/room"), std::nullopt, "room_missing",
       "Choose a saved Vexo room."},
      {"room not saved", bridge("notes-vexo", "room", std::string(64, 'e'), "vexos/room"), std::nullopt,
       "room_missing", "This Vexo room is not saved on this device."},
      {"other path", bridge("notes-vexo", "room", kNotesRoom, "notes/list"), std::nullopt},
      {"room/ path for tavrimeno", bridge("tavrimeno", "room", kTavrimenoRoom, "room/other"), std::nullopt},
      {"members of the wrong type read as empty", nlohmann::json{{"provider", 5}, {"surface", "vexo"}}, std::nullopt,
       "app_not_installed", "Install this Vexo from the store to open its saved rooms."},
      {"oversized request", bridge("ghost-vexo", "vexo", "", "app/definition", nlohmann::json(std::string(1'500'000, 'x'))),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The ASSERT lines below end the whole test at the first row that fails them, so later rows
    // are not run; the trace names the row that stopped it.
    SCOPED_TRACE(c.name);
    const auto result = handle_provider_bridge_request(*ws_, c.request);
    if (c.forwarded) {
      ASSERT_THAT(result, Succeeds());
      EXPECT_EQ(result->path, c.forwarded->path);
      // The data is optional on both sides, so this tells no data, as for pohoda/state, from a
      // JSON null.
      EXPECT_EQ(result->data, c.forwarded->data);
    } else {
      ASSERT_THAT(result, FailsWith(c.code));
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST_F(ProviderBridgeTest, TavrimenoWindowPathsGoToTheWindowContract) {
  const nlohmann::json window{{"room_id", kTavrimenoRoom}, {"path", "tavrimeno/state"}, {"data", nullptr}};
  // The expected answer comes from the window contract itself, not from literals. The test
  // therefore holds whether the contract accepts this request or refuses it, as long as the bridge
  // hands the answer on unaltered.
  const auto expected = handle_provider_window_request(*ws_, window);
  const auto result = handle_provider_bridge_request(*ws_, bridge("tavrimeno", "room", kTavrimenoRoom, "tavrimeno/state"));
  // Must come first and be fatal: the branches below read the value or the error of both results,
  // which is valid only when they agree.
  ASSERT_EQ(result.has_value(), expected.has_value());
  if (!result) {
    EXPECT_EQ(result.error(), expected.error()) << "the contract's answer passes unchanged";
  } else {
    EXPECT_EQ(result->path, expected->path);
    EXPECT_EQ(result->data, expected->data);
  }

  // Without tavrimeno.connections the same path is the bridge's own refusal,
  // and a definition removed from the store stops the page at once.
  tesmora::testing::write_vexo_store_definitions(dir_.path(), {definition("tavrimeno", {"room.chat"})});
  // The tavrimeno room is still saved and tavrimeno still installed, so the lost capability is the
  // one thing that has changed since the request above.
  const auto refused = handle_provider_bridge_request(*ws_, bridge("tavrimeno", "room", kTavrimenoRoom, "tavrimeno/state"));
  ASSERT_THAT(refused, FailsWith("module_capability"));
  EXPECT_EQ(refused.error().message, kOutside);
  // The rewrite listed tavrimeno alone, which removed notes-vexo although its room row remains.
  // The answer comes through the same open workspace, without reopening it.
  EXPECT_THAT(handle_provider_bridge_request(*ws_, bridge("notes-vexo", "vexo", "", "app/definition")),
              FailsWith("app_not_installed"));
}

TEST(GrantedBuiltinConnector, PrecedenceIgnoresListOrder) {
  // Sets the capabilities and leaves the other members at their defaults, so the choice has to
  // come from the capability list alone.
  const auto granted = [](std::vector<std::string> capabilities) {
    provider_store::Definition d;
    d.capabilities = std::move(capabilities);
    return provider_store::granted_builtin_connector(d);
  };
  EXPECT_EQ(granted({"room.chat"}), std::nullopt);
  EXPECT_EQ(granted({"sapi.sync"}), (GrantedConnector{"sapi", "daze-ra-dudu"}));
  // The weaker capability is listed first on purpose. Taking the first match would give sapi here
  // and on the next line, but folder.sync outranks sapi.sync and pohoda.collect outranks both.
  EXPECT_EQ(granted({"sapi.sync", "folder.sync"}), (GrantedConnector{"sync", "tavrimeno-folder-sync"}));
  EXPECT_EQ(granted({"sapi.sync", "folder.sync", "pohoda.collect"}), (GrantedConnector{"pohoda", "pohoda-varnex"}));
  EXPECT_EQ(granted({"Pohoda.collect"}), std::nullopt);
}

}  // namespace
}  // namespace tesmora::workspace
