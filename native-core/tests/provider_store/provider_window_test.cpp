// The Tavrimeno window contract: what a window request may reach, how it is
// rewritten, and the same requests through the dispatcher's bridge entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "workspace/dispatch_fixture.hpp"
#include "workspace/store/inner_request.hpp"
#include "workspace/vexo_store/provider_store_requests.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

constexpr std::string_view kOutsideContract = "This action is outside this provider window's contract.";

// Without `data` the member is left out altogether, while nlohmann::json(nullptr) writes "data":
// null. These are two different requests, and the cases below use both.
nlohmann::json window(std::string_view room_id, std::string_view path, std::optional<nlohmann::json> data = std::nullopt) {
  nlohmann::json request{{"room_id", room_id}, {"path", path}};
  if (data) request["data"] = *data;
  return request;
}

class ProviderWindowTest : public testing::DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    // The layers decide what the room may reach: pohoda is among them and files is not, so
    // tavrimeno/files/state is refused as forbidden while tavrimeno/pohoda/connector/act goes
    // through.
    auto created = dispatch("vexos/rooms/create", nlohmann::json{{"provider", "tavrimeno"},
                                                                 {"name", "Sklad"},
                                                                 {"layers", {"tavrimeno", "pohoda", "bridge"}},
                                                                 {"request_id", "window-request-0001"}});
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so room_ and id_ are
    // filled whenever a test starts.
    ASSERT_THAT(created, Succeeds());
    room_ = *created;
    id_ = room_["id"];
    // A direct insert gives a saved room of another provider, so a refusal for this id comes from
    // the provider and not from a missing row.
    testing::exec(ws_->store(), "INSERT INTO vexo_rooms VALUES('" + other_ +
                                    "','Notes','notes-vexo','[]','2026-01-02T03:04:05.000Z','other-request-0001',1)");
  }
  nlohmann::json room_;
  std::string id_;
  const std::string other_ = std::string(64, 'e');
};

TEST_F(ProviderWindowTest, ForwardsOnlyTheContractsPaths) {
  // code and message are read only for a refused case; a row that leaves them out expects the
  // general contract refusal.
  struct Case {
    const char* name;
    nlohmann::json request;
    std::optional<InnerRequest> forwarded;  // none: refused
    std::string code = "module_capability";
    std::string message = std::string(kOutsideContract);
  };
  // The rewritten request carries all three members: absent data becomes "data": null. A bare
  // tavrimeno/state window is expected to give {"room_id": id_, "path": "tavrimeno/state", "data":
  // null}.
  const auto in_room = [&](std::string_view path, RequestData data) {
    return InnerRequest{"vexos/room/request",
                        nlohmann::json{{"room_id", id_}, {"path", path}, {"data", data ? *data : nlohmann::json(nullptr)}}};
  };
  // Both ids have the length of a saved one. The upper-case id is turned down for its form, the
  // lower-case one because no row has it, which is why their messages differ.
  const std::string upper(64, 'A');
  const std::string unsaved(64, 'd');
  // For vexos/room the data may be absent or name the window's own room, and {"room_id": id_, "x":
  // 1} is forwarded as {"room_id": id_} alone. An empty object is not the same as no data: {} is
  // refused there and for vexos/rooms, which accepts null. With an empty room_id, opening and
  // creating are tied to tavrimeno.
  const std::vector<Case> cases = {
      {"upper-case room id", window(upper, "tavrimeno/state"), std::nullopt, "room_missing",
       "Choose a saved Vexo room."},
      {"unsaved room", window(unsaved, "tavrimeno/state"), std::nullopt, "room_missing",
       "This Vexo room is not saved on this device."},
      {"other provider's room", window(other_, "tavrimeno/state"), std::nullopt},
      {"other provider's room, vexos/room", window(other_, "vexos/room"), std::nullopt},
      {"vexos/room without data", window(id_, "vexos/room"), InnerRequest{"vexos/room", nlohmann::json{{"room_id", id_}}}},
      {"vexos/room with its id", window(id_, "vexos/room", nlohmann::json{{"room_id", id_}, {"x", 1}}),
       InnerRequest{"vexos/room", nlohmann::json{{"room_id", id_}}}},
      {"vexos/room with {}", window(id_, "vexos/room", nlohmann::json::object()), std::nullopt},
      {"vexos/room with another id", window(id_, "vexos/room", nlohmann::json{{"room_id", other_}}), std::nullopt},
      {"room state", window(id_, "room/state?space=tavrimeno-sync", nlohmann::json(nullptr)),
       in_room("room/state?space=tavrimeno-sync", std::nullopt)},
      {"room state with {}", window(id_, "room/state?space=tavrimeno-sync", nlohmann::json::object()), std::nullopt},
      {"room state without the space", window(id_, "room/state"), std::nullopt},
      {"tavrimeno/state", window(id_, "tavrimeno/state"), in_room("tavrimeno/state", std::nullopt)},
      {"connector act", window(id_, "tavrimeno/pohoda/connector/act", nlohmann::json{{"a", 1}}),
       in_room("tavrimeno/pohoda/connector/act", nlohmann::json{{"a", 1}})},
      {"layer not enabled", window(id_, "tavrimeno/files/state"), std::nullopt, "forbidden",
       "This connection is not enabled in this room."},
      {"resolve, layer not enabled", window(id_, "tavrimeno/files/resolve", nlohmann::json{{"transfer_id", "t"}}),
       std::nullopt, "forbidden", "This connection is not enabled in this room."},
      {"device outside the room", window(id_, "devices/approve", nlohmann::json{{"spaces", {"personal"}}}), std::nullopt,
       "forbidden", "A paired device can only access this room."},
      {"device in the room", window(id_, "devices/approve", nlohmann::json{{"spaces", {"tavrimeno-sync"}}}),
       in_room("devices/approve", nlohmann::json{{"spaces", {"tavrimeno-sync"}}})},
      {"room path outside table A", window(id_, "room/storage/get", nlohmann::json{{"key", "a"}}), std::nullopt},
      {"prefix without its action", window(id_, "tavrimeno/pohoda/"), std::nullopt},
      {"no room, tavrimeno/state", window("", "tavrimeno/state"), std::nullopt},
      {"no room, vexos/room", window("", "vexos/room"), std::nullopt},
      {"vexos/rooms", window("", "vexos/rooms", nlohmann::json(nullptr)), InnerRequest{"vexos/rooms", std::nullopt}},
      {"vexos/rooms with {}", window("", "vexos/rooms", nlohmann::json::object()), std::nullopt},
      {"vexos/catalog", window("", "vexos/catalog"), InnerRequest{"vexos/catalog", std::nullopt}},
      {"open without data", window("", "vexos/window/open"), std::nullopt, "room_missing",
       "Choose a saved Vexo room."},
      {"open a tavrimeno room", window("", "vexos/window/open", nlohmann::json{{"room_id", id_}}),
       InnerRequest{"vexos/window/open", nlohmann::json{{"room_id", id_}}}},
      {"open another provider's room", window("", "vexos/window/open", nlohmann::json{{"room_id", other_}}), std::nullopt},
      {"create for pohoda", window("", "vexos/rooms/create", nlohmann::json{{"provider", "pohoda"}}), std::nullopt},
      {"create without data", window("", "vexos/rooms/create"), std::nullopt},
      {"create for tavrimeno", window("", "vexos/rooms/create", nlohmann::json{{"provider", "tavrimeno"}, {"name", "B"}}),
       InnerRequest{"vexos/rooms/create", nlohmann::json{{"provider", "tavrimeno"}, {"name", "B"}}}},
      {"not an object", nlohmann::json::array({"vexos/rooms"}), std::nullopt},
      {"path not text", nlohmann::json{{"path", 5}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto forwarded = handle_provider_window_request(*ws_, c.request);
    if (c.forwarded) {
      // Needed before `forwarded` is dereferenced. A failure here ends the whole test, so the
      // remaining rows are not tried.
      ASSERT_THAT(forwarded, Succeeds());
      EXPECT_EQ(forwarded->path, c.forwarded->path);
      EXPECT_EQ(forwarded->data, c.forwarded->data);
    } else {
      ASSERT_THAT(forwarded, FailsWith(c.code));
      EXPECT_EQ(forwarded.error().message, c.message);
    }
  }
}

// The room id is unusable in both requests, so both fail and the code tells which check spoke
// first: room_missing means the size was accepted.
TEST_F(ProviderWindowTest, SizeIsCheckedBeforeTheRoom) {
  const auto sized = [](std::size_t total) {
    nlohmann::json request = window(std::string(64, 'A'), "tavrimeno/state", nlohmann::json{{"pad", ""}});
    // The request is measured with an empty pad and then filled up. That is 121 bytes here, so a
    // total of 1,500,000 takes 1,499,879 letters, each adding one byte because `a` needs no
    // escape. A total below the empty size would wrap round in the unsigned subtraction.
    request["data"]["pad"] = std::string(total - request.dump().size(), 'a');
    return request;
  };
  EXPECT_THAT(handle_provider_window_request(*ws_, sized(1'500'000)), FailsWith("room_missing"));
  auto over = handle_provider_window_request(*ws_, sized(1'500'001));
  ASSERT_THAT(over, FailsWith("module_capability"));
  EXPECT_EQ(over.error().message, kOutsideContract);
}

TEST_F(ProviderWindowTest, TheDispatchersEntryAnswersAsTheForwardedRequestDoes) {
  struct Case {
    nlohmann::json request;
    std::string path;
    RequestData data;
  };
  // The path and data are the inner request written out by hand. The last two rows leave data out
  // where the window handler forwards null, so they also need the room request to treat the two
  // alike.
  const std::vector<Case> cases = {
      {window("", "vexos/rooms"), "vexos/rooms", std::nullopt},
      {window("", "vexos/catalog"), "vexos/catalog", std::nullopt},
      {window(id_, "vexos/room"), "vexos/room", nlohmann::json{{"room_id", id_}}},
      {window("", "vexos/window/open", nlohmann::json{{"room_id", id_}}), "vexos/window/open", nlohmann::json{{"room_id", id_}}},
      {window(id_, "devices"), "vexos/room/request", nlohmann::json{{"room_id", id_}, {"path", "devices"}}},
      {window(id_, "tavrimeno/pohoda/connector/state"), "vexos/room/request",
       nlohmann::json{{"room_id", id_}, {"path", "tavrimeno/pohoda/connector/state"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    auto through = dispatch("modules/tavrimeno/bridge", c.request);
    auto direct = dispatch(c.path, c.data);
    // The results must agree before the branches below read the same side of both. A case also
    // passes when both fail alike; success is not demanded.
    ASSERT_EQ(through.has_value(), direct.has_value());
    if (direct) {
      EXPECT_EQ(*through, *direct);
    } else {
      EXPECT_EQ(through.error().code, direct.error().code);
      EXPECT_EQ(through.error().message, direct.error().message);
    }
  }
  // A refusal by the contract itself has no direct request to compare with, so it is checked by
  // its text or code, also for a bridge request without data.
  EXPECT_EQ(dispatch("modules/tavrimeno/bridge", window("", "vexos/room")).error().message, kOutsideContract);
  EXPECT_THAT(dispatch("modules/tavrimeno/bridge"), FailsWith("module_capability"));
}

TEST(BridgeForward, ABridgeMayNotForwardToABridge) {
  for (const std::string bridge : {"provider-store/bridge", "modules/pohoda/bridge", "modules/tavrimeno/bridge"}) {
    // Each bridge name is tried in five spellings, so the check must see through a query, a
    // leading slash and dot segments: notes/../provider-store/bridge comes down to
    // provider-store/bridge.
    for (const auto& spelling : {bridge, bridge + "?provider=x", "/" + bridge, "/" + bridge + "?a=1&b",
                                 "notes/../" + bridge}) {
      SCOPED_TRACE(spelling);
      auto checked = check_bridge_forward(spelling);
      ASSERT_THAT(checked, FailsWith("module_capability"));
      EXPECT_EQ(checked.error().message, "This action is outside this Vexo's permissions.");
    }
  }
  // Near misses must stay open: a further segment or one more letter makes another path, so
  // matching by prefix would be wrong. vexos/room/request is what the window rewrites room paths
  // to.
  for (const char* allowed : {"vexos/room/request", "modules/tavrimeno/bridge/x", "provider-store/bridges"}) {
    SCOPED_TRACE(allowed);
    EXPECT_THAT(check_bridge_forward(allowed), Succeeds());
  }
}

}  // namespace
}  // namespace tesmora::workspace
