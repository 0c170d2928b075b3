// Vexo rooms through the dispatcher: creation, listing, the rooms' own
// workspaces and the requests that run inside them.
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/publisher_fixtures.hpp"
#include "workspace/vexo_rooms/pohoda_connector_actions.hpp"
#include "workspace/dispatch_fixture.hpp"
#include "workspace/pohoda_room_binding.hpp"
#include "workspace/vexo_rooms/vexo_room_workspace.hpp"
#include "workspace/vexo_rooms/vexo_rooms.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using nlohmann::ordered_json;

// Default id for create_data, 23 characters long, between the refused lengths 15 and 101. Once a
// room is saved under it, a different room with the same id in that store is a conflict.
constexpr std::string_view kRequestId = "create-0123456789abcdef";

// Without `layers` the key is left out of the request, which is not the same as sending null: a
// missing key gives the room all layers of its provider, while null is refused with
// invalid_layers.
nlohmann::json create_data(std::string_view name, std::optional<nlohmann::json> layers = std::nullopt,
                           std::string_view request_id = kRequestId, std::string_view provider = "tavrimeno") {
  nlohmann::json data{{"provider", provider}, {"name", name}, {"request_id", request_id}};
  if (layers) data["layers"] = *layers;
  return data;
}

// Answers the first column of the first row and throws when there is no row. The lock ends with
// the function, so a test can dispatch again straight afterwards.
std::string text_of(WorkspaceStore& store, std::string_view sql) {
  auto lock = store.lock();
  auto row = sqlite::query_row(lock->connection(), sql);
  if (!row || !*row) throw std::runtime_error("fixture query failed");
  return (*row)->text(0).value();
}

// Counts direct children only, without going into subfolders, so one room folder counts as one
// however many files it holds.
std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Starts from the shared fixture definition and replaces its layers with a new array. The order
// given here is kept, and a room created without chosen layers gets its layers in that order.
ordered_json definition_with_layers(std::string_view id, std::vector<std::string> layers, int version = 1) {
  auto definition = tesmora::testing::vexo_definition(id);
  definition["definition_version"] = version;
  definition["layers"] = ordered_json::array();
  for (const auto& layer : layers) definition["layers"].push_back(tesmora::testing::vexo_layer(layer));
  return definition;
}

// Sends room requests through the dispatcher of the fixture's main workspace, and looks at its
// store and room folders to see what they left behind.
class VexoRoomsTest : public testing::DispatchTest {
 protected:
  // Reports a failure with ADD_FAILURE because the ASSERT macros can't be used in a function that
  // returns a value. The caller then gets a null JSON and keeps running.
  nlohmann::json create(nlohmann::json data) {
    auto room = dispatch("vexos/rooms/create", std::move(data));
    if (!room) ADD_FAILURE() << room.error().code << ": " << room.error().message;
    return room.value_or(nlohmann::json());
  }
  std::filesystem::path rooms_folder() const { return ws_->data_dir() / "vexo-rooms"; }
  // Passes the full list of installed definitions, not an addition: a later call without
  // notes-vexo makes that provider count as uninstalled.
  void install(std::vector<ordered_json> definitions) {
    tesmora::testing::write_vexo_store_definitions(ws_->data_dir(), definitions);
  }
};

TEST_F(VexoRoomsTest, CreationChecksNameLayersAndRequestIdInOrder) {
  // 80 letters take 160 bytes here, so accepting this name shows that the limit counts characters,
  // not bytes. One more "a" makes 81 and is refused.
  const std::string letters80 = [] {
    std::string name;
    for (int i = 0; i < 80; ++i) name += "\xC5\xBE";  // ž, two bytes each
    return name;
  }();
  struct Case {
    const char* label;
    nlohmann::json data;
    std::string code;  // empty: created
    std::string message;
    // Both stay null for refused cases, because the loop moves on before it reads them.
    nlohmann::json stored_name = nullptr;
    nlohmann::json stored_layers = nullptr;
  };
  // The built-in layers in the order rooms store them. A request for bridge, tavrimeno therefore
  // comes back as tavrimeno, bridge.
  const nlohmann::json all = {"tavrimeno", "pohoda", "data-sync", "bridge"};
  const std::string name_message = "Name your room using 1\u201380 characters.";
  // All cases share one store, so each room that gets created has a request id of its own, while
  // refused cases save nothing and can reuse kRequestId. Some rows also fix which check wins: five
  // layers with pohoda twice get the message about selecting a layer, not the one about repeats,
  // and an empty name with empty layers gets invalid_name.
  const std::vector<Case> cases = {
      {"80 two-byte letters", create_data(letters80, std::nullopt, "req-aaaaaaaaaaaaaaa1"), "", "", letters80, all},
      {"81 letters", create_data(letters80 + "a"), "invalid_name", name_message},
      {"spaces only", create_data("   "), "invalid_name", name_message},
      {"empty", create_data(""), "invalid_name", name_message},
      {"tab inside", create_data("Sklad\tA"), "invalid_name", name_message},
      {"C1 control inside", create_data("Sklad\xC2\x85" "A"), "invalid_name", name_message},
      {"trimmed", create_data("\xE2\x80\x83 Sklad \n", std::nullopt, "req-aaaaaaaaaaaaaaa2"), "", "", "Sklad", all},
      {"other provider without registry", create_data("A", std::nullopt, kRequestId, "notes-vexo"),
       "unknown_provider", "Choose an installed Vexo provider."},
      {"layers []", create_data("A", nlohmann::json::array()), "invalid_layers", "Select at least one connection layer."},
      {"layers null", create_data("A", nlohmann::json(nullptr)), "invalid_layers", "Select at least one connection layer."},
      {"layers text", create_data("A", nlohmann::json("pohoda")), "invalid_layers", "Select at least one connection layer."},
      {"five layers", create_data("A", nlohmann::json{"pohoda", "bridge", "tavrimeno", "data-sync", "pohoda"}),
       "invalid_layers", "Select at least one connection layer."},
      {"unknown layer", create_data("A", nlohmann::json{"chat"}), "invalid_layers", "Choose connections from this Vexo."},
      {"number layer", create_data("A", nlohmann::json{1}), "invalid_layers", "Choose connections from this Vexo."},
      {"repeated layer", create_data("A", nlohmann::json{"pohoda", "pohoda"}), "invalid_layers",
       "Select each connection once."},
      {"reordered layers", create_data("A", nlohmann::json{"bridge", "tavrimeno"}, "req-aaaaaaaaaaaaaaa3"), "", "", "A",
       nlohmann::json{"tavrimeno", "bridge"}},
      {"request id of 15", create_data("A", std::nullopt, std::string(15, 'a')), "invalid_request",
       "Create the room with a unique request ID."},
      {"request id of 101", create_data("A", std::nullopt, std::string(101, 'a')), "invalid_request",
       "Create the room with a unique request ID."},
      {"request id with _", create_data("A", std::nullopt, "req_aaaaaaaaaaaaaaa"), "invalid_request",
       "Create the room with a unique request ID."},
      {"uuid request id", create_data("B", nlohmann::json{"pohoda"}, "0b5e6e0c-3c1e-4f0e-9a3e-2b7d6c1f9a11"), "", "", "B",
       nlohmann::json{"pohoda"}},
      {"name checked before layers", create_data("", nlohmann::json::array()), "invalid_name", name_message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto room = dispatch("vexos/rooms/create", c.data);
    if (!c.code.empty()) {
      ASSERT_THAT(room, FailsWith(c.code));
      EXPECT_EQ(room.error().message, c.message);
      continue;
    }
    ASSERT_THAT(room, Succeeds());
    EXPECT_EQ((*room)["name"], c.stored_name);
    EXPECT_EQ((*room)["layers"], c.stored_layers);
    EXPECT_EQ((*room)["provider"], "tavrimeno");
    EXPECT_EQ((*room)["definition_version"], 1);
    // The request id only serves to recognise a repeated request and is not part of the room that
    // callers see.
    EXPECT_FALSE(room->contains("request_id"));
  }
  // Only the four successful cases left a row and a folder.
  EXPECT_EQ(testing::scalar(ws_->store(), "SELECT count(*) FROM vexo_rooms"), 4);
  EXPECT_EQ(entries_in(rooms_folder()), 4u);
}

TEST_F(VexoRoomsTest, TheSameRequestGivesOneRoomAndAnotherRoomUnderItsIdConflicts) {
  const nlohmann::json first = create(create_data("Sklad", nlohmann::json{"pohoda", "tavrimeno"}));
  // The whole answer must match, including the id and creation time, so a repeated request returns
  // the saved room instead of making a second one.
  EXPECT_EQ(dispatch("vexos/rooms/create", create_data("Sklad", nlohmann::json{"pohoda", "tavrimeno"})).value(), first);
  // The same two layers in another order still count as the same request, since layers are put in
  // the provider's order.
  EXPECT_EQ(dispatch("vexos/rooms/create", create_data("Sklad", nlohmann::json{"tavrimeno", "pohoda"})).value(), first);
  // Both reuse kRequestId. The first changes the name and, by leaving out the layers, asks for all
  // four; the second keeps the name and asks for pohoda alone. Either difference is enough for a
  // conflict.
  for (const auto& other : {create_data("Jiný"), create_data("Sklad", nlohmann::json{"pohoda"})}) {
    auto refused = dispatch("vexos/rooms/create", other);
    ASSERT_THAT(refused, FailsWith("conflict"));
    EXPECT_EQ(refused.error().message, "This request already created a different room.");
  }
  // The refused requests must leave neither a second row nor a stray folder.
  EXPECT_EQ(testing::scalar(ws_->store(), "SELECT count(*) FROM vexo_rooms"), 1);
  EXPECT_EQ(entries_in(rooms_folder()), 1u);
  EXPECT_EQ(dispatch("vexos/room", nlohmann::json{{"room_id", first["id"]}}).value(), first);
}

TEST_F(VexoRoomsTest, ConcurrentCreatesWithOneRequestIdGiveOneRoom) {
  // Sized before the first thread starts, so the elements don't move while threads write to them.
  // Each thread writes only its own element, and the initial error makes an answer that was never
  // written fail the check below.
  std::vector<Result<nlohmann::json>> answers(8, fail("none", ""));
  std::vector<std::thread> threads;
  for (auto& answer : answers) {
    threads.emplace_back([&] { answer = dispatch("vexos/rooms/create", create_data("Sklad")); });
  }
  // All threads must have finished before the answers are read.
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) {
    ASSERT_THAT(answer, Succeeds());
    // Success alone is not enough: eight different rooms would succeed too, so each answer is
    // compared with the first.
    EXPECT_EQ(*answer, *answers.front());
  }
  EXPECT_EQ(testing::scalar(ws_->store(), "SELECT count(*) FROM vexo_rooms"), 1);
  EXPECT_EQ(entries_in(rooms_folder()), 1u);
}

TEST_F(VexoRoomsTest, TheRoomsOwnWorkspaceIsSeededScopedAndOpenedOnce) {
  const nlohmann::json room = create(create_data("Sklad A", nlohmann::json{"pohoda"}));
  const std::string id = room["id"];
  // The folder comes from the creation itself, as nothing has opened the room yet.
  EXPECT_TRUE(std::filesystem::is_directory(rooms_folder() / id));

  auto opened = open_vexo_room_workspace(ws_, id);
  ASSERT_THAT(opened, Succeeds());
  auto again = open_vexo_room_workspace(ws_, id);
  ASSERT_THAT(again, Succeeds());
  // Compares addresses, not contents: the second call must hand out the workspace that is already
  // open rather than open the same folder again.
  EXPECT_EQ(opened->get(), again->get());
  auto& room_ws = **opened;
  EXPECT_EQ(room_ws.data_dir(), rooms_folder() / id);
  EXPECT_FALSE(room_ws.is_main());
  // The room was created with pohoda alone, so a layer of the same provider that was not chosen,
  // such as bridge, must be reported as absent.
  EXPECT_TRUE(room_ws.has_layer("pohoda"));
  EXPECT_FALSE(room_ws.has_layer("bridge"));
  // The room's name is seeded twice in its own store, as the name of the tavrimeno-sync space and
  // as the name of the one room in that space.
  EXPECT_EQ(text_of(room_ws.store(), "SELECT name FROM spaces WHERE id='tavrimeno-sync'"), "Sklad A");
  EXPECT_EQ(testing::scalar(room_ws.store(), "SELECT count(*) FROM rooms"), 1);
  EXPECT_EQ(text_of(room_ws.store(), "SELECT name FROM rooms WHERE space_id='tavrimeno-sync'"), "Sklad A");
  // The join counts a Tavrimeno row only when its room exists, so a row pointing at a missing room
  // would give 0 here.
  EXPECT_EQ(testing::scalar(room_ws.store(),
                            "SELECT count(*) FROM tavrimeno_rooms JOIN rooms ON rooms.id=tavrimeno_rooms.room_id"),
            1);
  // The main store keeps only the row.
  EXPECT_EQ(testing::scalar(ws_->store(), "SELECT count(*) FROM spaces WHERE id='tavrimeno-sync'"), 0);
}

TEST_F(VexoRoomsTest, RouterRulesLookupsAndTheCatalog) {
  const nlohmann::json room = create(create_data("Sklad"));
  struct Case {
    const char* path;
    RequestData data;
    std::string code;
    std::string message;
  };
  const std::string unavailable = "Vexo action unavailable.";
  // Whether data is present decides first: the two listing paths refuse even an empty object, and
  // the others refuse a request without data. For room ids the message tells the cases apart:
  // capitals or a number are not a valid id, while 64 times 'd' is valid but has no row.
  const std::vector<Case> cases = {
      {"vexos/rooms", nlohmann::json::object(), "invalid_action", unavailable},
      {"vexos/catalog", nlohmann::json::object(), "invalid_action", unavailable},
      {"vexos/room", std::nullopt, "invalid_action", unavailable},
      {"vexos/rooms/create", std::nullopt, "invalid_action", unavailable},
      {"vexos/room/request", std::nullopt, "invalid_action", unavailable},
      {"vexos/other", nlohmann::json::object(), "invalid_action", unavailable},
      {"vexos/room", nlohmann::json{{"room_id", std::string(64, 'A')}}, "room_missing", "Choose a saved Vexo room."},
      {"vexos/room", nlohmann::json{{"room_id", 7}}, "room_missing", "Choose a saved Vexo room."},
      {"vexos/room", nlohmann::json{{"room_id", std::string(64, 'd')}}, "room_missing",
       "This Vexo room is not saved on this device."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = dispatch(c.path, c.data);
    ASSERT_THAT(answer, FailsWith(c.code));
    EXPECT_EQ(answer.error().message, c.message);
  }
  EXPECT_EQ(dispatch("vexos/rooms").value(), nlohmann::json::array({room}));
  const auto catalog = dispatch("vexos/catalog").value();
  EXPECT_EQ(catalog, builtin_vexo_catalog());
  // nlohmann::json keeps object keys sorted, so the text starts the same way each time:
  // definition_version, distribution, then id. The 60 characters end inside the id's value.
  EXPECT_EQ(catalog.dump().substr(0, 60), R"({"definition_version":1,"distribution":"bundled","id":"tavri)");
  // data-sync is third in the catalog, the same place it has in a room created with all layers.
  EXPECT_EQ(catalog["layers"][2],
            (nlohmann::json{{"id", "data-sync"}, {"name", "Data sync"}, {"description", "Inbound and outbound folders"},
                            {"color", "#D0D7D2"}}));
}

TEST_F(VexoRoomsTest, UnparsableLayersListAsNullAndTheWorkspaceRefusesToOpen) {
  const std::string id(64, 'e');
  // Written straight into the table, because creation accepts only layers from the provider's
  // definition and could not leave this text behind.
  testing::exec(ws_->store(), "INSERT INTO vexo_rooms VALUES('" + id +
                                  "','Stará','tavrimeno','not json','2026-01-02T03:04:05.000Z','old-request-00001',1)");
  // One bad row must not break the whole listing: the room still appears, with null in place of
  // its layers.
  const auto listed = dispatch("vexos/rooms").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0]["layers"].is_null());
  EXPECT_THAT(open_vexo_room_workspace(ws_, id), FailsWith("invalid_data"));
  // Fails only if the room has a database file and is also registered as open. The open rooms are
  // reached by passing in the room lock, so it must not already be held here.
  EXPECT_FALSE(std::filesystem::exists(rooms_folder() / id / "workspace.sqlite3") &&
               ws_->vexo_room_workspaces(std::unique_lock(ws_->vexo_room_lock())).contains(id));
}

TEST_F(VexoRoomsTest, InstalledVexosGiveTheirLayersAndUninstalledOnesLeaveTheListing) {
  // Once definitions are installed they take the place of the built-in one. That is why tavrimeno
  // is refused below, although other tests create its rooms without installing anything.
  install({definition_with_layers("notes-vexo", {"chat", "files"}, 4), definition_with_layers("tasks-vexo", {"x"})});
  auto not_installed = dispatch("vexos/rooms/create", create_data("A", std::nullopt, kRequestId, "ghost-vexo"));
  ASSERT_THAT(not_installed, FailsWith("app_not_installed"));
  EXPECT_EQ(not_installed.error().message, "Install this Vexo from the store to open its saved rooms.");
  EXPECT_THAT(dispatch("vexos/rooms/create", create_data("A", std::nullopt, kRequestId, "tavrimeno")),
              FailsWith("app_not_installed"));
  // Layers are checked against the chosen provider's own definition: pohoda is a built-in layer,
  // but notes-vexo offers only chat and files.
  EXPECT_EQ(dispatch("vexos/rooms/create", create_data("A", nlohmann::json{"pohoda"}, kRequestId, "notes-vexo"))
                .error()
                .message,
            "Choose connections from this Vexo.");

  // Each room has its own request id, since both must exist side by side.
  const nlohmann::json notes = create(create_data("Notes", std::nullopt, "req-notes-000000001", "notes-vexo"));
  // No layers were asked for, so the room takes both from the definition, together with its
  // version, 4.
  EXPECT_EQ(notes["layers"], (nlohmann::json{"chat", "files"}));
  EXPECT_EQ(notes["definition_version"], 4);
  const nlohmann::json tasks = create(create_data("Tasks", std::nullopt, "req-tasks-000000001", "tasks-vexo"));
  EXPECT_EQ(dispatch("vexos/rooms").value(), nlohmann::json::array({notes, tasks}));

  // Removing notes-vexo hides its room from the listing but keeps the saved row. Looking it up by
  // id still works, while opening its workspace or running a request in it is refused.
  install({definition_with_layers("tasks-vexo", {"x"})});
  EXPECT_EQ(dispatch("vexos/rooms").value(), nlohmann::json::array({tasks}));
  EXPECT_EQ(dispatch("vexos/room", nlohmann::json{{"room_id", notes["id"]}}).value(), notes);
  EXPECT_THAT(open_vexo_room_workspace(ws_, notes["id"].get<std::string>()), FailsWith("app_not_installed"));
  EXPECT_THAT(dispatch("vexos/room/request", nlohmann::json{{"room_id", notes["id"]}, {"path", "room/storage/get"}}),
              FailsWith("app_not_installed"));
}

// ---- Requests inside a room --------------------------------------------------

TEST(VexoRoomAllowList, PathsAgainstLayerSets) {
  // The check works on the room's JSON alone, without a store, so an object with nothing but
  // layers is enough.
  const auto room = [](nlohmann::json layers) { return nlohmann::json{{"layers", std::move(layers)}}; };
  const nlohmann::json none = room(nlohmann::json::array());
  const nlohmann::json account = room({"tavrimeno"});
  const nlohmann::json pohoda = room({"pohoda"});
  const nlohmann::json data_sync = room({"data-sync"});
  const nlohmann::json bridge = room({"bridge"});
  const nlohmann::json all = room({"tavrimeno", "pohoda", "data-sync", "bridge"});
  // Given for paths that are badly formed or name another space, even in a room with all layers. A
  // well-formed path that the room's layers don't open gets not_enabled instead.
  const std::string rule = "This action is not available inside a Vexo room.";
  const std::string not_enabled = "This connection is not enabled in this room.";
  const std::string device = "A paired device can only access this room.";
  struct Case {
    std::string path;
    nlohmann::json room;
    // Matters for just two paths here. open-setup must name a connection that fits the room's
    // layers. devices/approve may come without data, but if data is sent, its spaces must be
    // tavrimeno-sync alone.
    RequestData data;
    std::string refusal;  // empty: allowed
  };
  // Many paths appear twice, once with a layer that opens them and once without. Order shows too:
  // devices/approve with the right space in a pohoda room gets not_enabled, so the layer is
  // checked before the spaces. Null layers, as the listing gives for unparsable text, open nothing
  // layer-bound but must not crash.
  const std::vector<Case> cases = {
      {"room/send", none, std::nullopt, ""},
      {"room/state", none, std::nullopt, ""},
      {"room/state?space=tavrimeno-sync", none, std::nullopt, ""},
      {"room/state?space=personal", all, std::nullopt, rule},
      {"room/storage/set", none, std::nullopt, ""},
      {"room/create", all, std::nullopt, not_enabled},
      {"room/file/list", all, std::nullopt, not_enabled},
      {"room/view/list", all, std::nullopt, not_enabled},
      {"tavrimeno/state", account, std::nullopt, ""},
      {"tavrimeno/state", data_sync, std::nullopt, ""},
      {"tavrimeno/state", bridge, std::nullopt, not_enabled},
      {"tavrimeno/bind", pohoda, std::nullopt, ""},
      {"tavrimeno/folder", data_sync, std::nullopt, ""},
      {"tavrimeno/folder", pohoda, std::nullopt, not_enabled},
      {"tavrimeno/files/list", data_sync, std::nullopt, ""},
      {"tavrimeno/files/list", account, std::nullopt, not_enabled},
      {"tavrimeno/pohoda/connector/state", pohoda, std::nullopt, ""},
      {"tavrimeno/pohoda/connector/state", data_sync, std::nullopt, not_enabled},
      {"tavrimeno/pohoda", all, std::nullopt, not_enabled},
      {"tavrimeno/conversations", data_sync, std::nullopt, ""},
      {"tavrimeno/conversations", account, std::nullopt, not_enabled},
      {"tavrimeno/open-setup", pohoda, nlohmann::json{{"connection", "pohoda"}}, ""},
      {"tavrimeno/open-setup", pohoda, nlohmann::json{{"connection", "files"}}, not_enabled},
      {"tavrimeno/open-setup", pohoda, std::nullopt, not_enabled},
      {"tavrimeno/open-setup", data_sync, nlohmann::json{{"connection", "pohoda"}}, not_enabled},
      {"tavrimeno/phone", bridge, std::nullopt, ""},
      {"devices", bridge, std::nullopt, ""},
      {"relay/configure", pohoda, std::nullopt, not_enabled},
      {"devices/approve", bridge, std::nullopt, ""},
      {"devices/approve", bridge, nlohmann::json{{"spaces", {"tavrimeno-sync"}}}, ""},
      {"devices/approve", bridge, nlohmann::json{{"spaces", {"tavrimeno-sync", "personal"}}}, device},
      {"devices/approve", bridge, nlohmann::json::object(), device},
      {"devices/approve", pohoda, nlohmann::json{{"spaces", {"tavrimeno-sync"}}}, not_enabled},
      {"vexos/rooms", all, std::nullopt, not_enabled},
      {"provider-store/bridge", all, std::nullopt, not_enabled},
      {"settings/get", all, std::nullopt, not_enabled},
      {"notes", all, std::nullopt, not_enabled},
      {"Room/send", all, std::nullopt, rule},
      {"room//send", all, std::nullopt, rule},
      {"room/send.", all, std::nullopt, rule},
      {"tavrimeno/state ", all, std::nullopt, rule},
      {"tavrimeno/files/\xC3\xA9", all, std::nullopt, rule},
      {"tavrimeno/state", nlohmann::json{{"layers", nullptr}}, std::nullopt, not_enabled},
  };
  for (const auto& c : cases) {
    // The path alone would not identify a case, as the same path is tried with different rooms.
    SCOPED_TRACE(c.path + " in " + c.room.dump());
    auto checked = check_vexo_room_action(c.room, c.path, c.data);
    if (c.refusal.empty()) {
      EXPECT_THAT(checked, Succeeds());
    } else {
      ASSERT_THAT(checked, FailsWith("forbidden"));
      EXPECT_EQ(checked.error().message, c.refusal);
    }
  }
}

TEST_F(VexoRoomsTest, SizeIsCheckedBeforeTheRoomIsLookedUp) {
  // Measures the request with an empty pad, then fills the pad to reach `total`. Each 'a' adds
  // exactly one byte to the dump: the bare request is 43 bytes, so a total of 2,000,000 needs a
  // pad of 1,999,957.
  const auto sized = [](std::size_t total) {
    nlohmann::json data{{"room_id", "x"}, {"path", "room/send"}, {"pad", ""}};
    data["pad"] = std::string(total - data.dump().size(), 'a');
    return data;
  };
  ASSERT_EQ(sized(2'000'000).dump().size(), 2'000'000u);
  auto at_limit = dispatch("vexos/room/request", sized(2'000'000));
  // "x" is no room id, so room_missing shows that a request of exactly the limit passed the size
  // check and reached the lookup.
  ASSERT_THAT(at_limit, FailsWith("room_missing"));
  auto over = dispatch("vexos/room/request", sized(2'000'001));
  // The room is just as missing here, yet one byte more changes the answer, so size is checked
  // first.
  ASSERT_THAT(over, FailsWith("too_large"));
  EXPECT_EQ(over.error().message, "Room request too large.");
}

TEST_F(VexoRoomsTest, RequestsRunOnTheRoomsOwnWorkspace) {
  const nlohmann::json room = create(create_data("Sklad", nlohmann::json{"pohoda"}));
  const std::string id = room["id"];
  // The dispatcher uses this same open workspace, so the counts below see what the request wrote.
  auto room_ws = *open_vexo_room_workspace(ws_, id);
  const std::string seeded = text_of(room_ws->store(), "SELECT id FROM rooms");
  // The two room ids mean different things: the outer one picks the Vexo room, the inner one is
  // the seeded room inside that room's own store.
  const nlohmann::json send{{"room_id", id},
                            {"path", "room/send"},
                            {"data", {{"room_id", seeded}, {"operation_id", "operation-0000000001"}, {"body", "Ahoj"}}}};
  auto sent = dispatch("vexos/room/request", send);
  ASSERT_THAT(sent, Succeeds());
  EXPECT_EQ((*sent)["message"]["body"], "Ahoj");
  EXPECT_EQ(testing::scalar(room_ws->store(), "SELECT count(*) FROM room_messages"), 1);
  // The message must not reach the main store as well.
  EXPECT_EQ(testing::scalar(ws_->store(), "SELECT count(*) FROM room_messages"), 0);

  // Connector paths go to the connector's room actions with both workspaces.
  auto connector = dispatch("vexos/room/request", nlohmann::json{{"room_id", id}, {"path", "tavrimeno/pohoda/connector/state"}});
  auto direct = handle_pohoda_connector_action(ws_, room_ws, id, "tavrimeno/pohoda/connector/state", std::nullopt,
                                               pohoda_room_binding());
  // Either outcome is fine, since what the connector answers is not the subject here. The
  // dispatcher only has to give the same result as the direct call, error code and message
  // included.
  ASSERT_EQ(connector.has_value(), direct.has_value());
  if (direct) {
    EXPECT_EQ(*connector, *direct);
  } else {
    EXPECT_EQ(connector.error().code, direct.error().code);
    EXPECT_EQ(connector.error().message, direct.error().message);
  }

  // devices needs the bridge layer, and this room has only pohoda.
  auto refused = dispatch("vexos/room/request", nlohmann::json{{"room_id", id}, {"path", "devices"}});
  ASSERT_THAT(refused, FailsWith("forbidden"));
  EXPECT_EQ(refused.error().message, "This connection is not enabled in this room.");
}

TEST_F(VexoRoomsTest, ARefusedRequestDoesNotOpenTheRoomsWorkspace) {
  const nlohmann::json room = create(create_data("Sklad", nlohmann::json{"pohoda"}));
  // A fresh main workspace on the same folder starts with no open room.
  auto fresh = *Workspace::open(ws_->data_dir());
  // The refused request has to come first, because the allowed one below opens the workspace and
  // the list would no longer be empty.
  ASSERT_THAT(workspace_dispatch(fresh, "vexos/room/request", nlohmann::json{{"room_id", room["id"]}, {"path", "devices"}}),
              FailsWith("forbidden"));
  EXPECT_TRUE(fresh->vexo_room_workspaces(std::unique_lock(fresh->vexo_room_lock())).empty());
  // Whatever the inner handler answers, an allowed request opens the room's workspace.
  EXPECT_THAT(workspace_dispatch(fresh, "vexos/room/request", nlohmann::json{{"room_id", room["id"]}, {"path", "room/state"}}),
              ::testing::Not(FailsWith("forbidden")));
  // Exactly one entry, for the one room that was asked for.
  EXPECT_EQ(fresh->vexo_room_workspaces(std::unique_lock(fresh->vexo_room_lock())).size(), 1u);
}

}  // namespace
}  // namespace tesmora::workspace
