/*
 * Sends workspace paths through dispatch and compares the answers for the mesh, the relay and the
 * devices. The data is optional, and its presence selects the operation along with the path:
 * reading a status takes none, while a change needs some, if only an empty object. A path called
 * the wrong way ends in the same invalid_action error as an unknown one. The port rule is tried on
 * its own, without a workspace.
 */
#include "workspace/phone/phone_requests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "support/matchers.hpp"
#include "workspace/dispatch_fixture.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

// The same text is the message of a successful mesh status and of the mesh_unavailable error, so
// both are compared with it.
constexpr const char* kMeshNotice =
    "Direct device mesh is not implemented. Use device pairing or the encrypted relay.";

using PhoneRequestsTest = testing::DispatchTest;

TEST_F(PhoneRequestsTest, EachPathAnswersOnlyWithItsPresenceOfData) {
  struct Case {
    const char* path;
    // std::nullopt means the call came without data, which differs from an empty object.
    RequestData data;
    const char* code;   // nullptr: success with `reply`
    nlohmann::json reply;
  };
  const nlohmann::json none_running{{"channels", nlohmann::json::array()}, {"connected", false}, {"message", ""}, {"running", false}};
  // Rejecting and revoking are forgiving: an id that matches nothing still answers as done, and so
  // does a reject without an id or a revoke with a number. Approving is strict and fails for an
  // unknown request.
  const Case cases[] = {
      {"mesh", std::nullopt, nullptr, {{"available", false}, {"message", kMeshNotice}}},
      {"mesh", nlohmann::json::object(), "invalid_action", nullptr},
      {"mesh/pair", std::nullopt, "invalid_action", nullptr},
      {"mesh/pair", nlohmann::json::object(), "mesh_unavailable", nullptr},
      {"mesh/send", nlohmann::json{{"text", "hi"}}, "mesh_unavailable", nullptr},
      {"mesh/send", std::nullopt, "invalid_action", nullptr},
      {"relay/status", std::nullopt, nullptr, none_running},
      {"relay/status", nlohmann::json::object(), "invalid_action", nullptr},
      {"relay/configure", std::nullopt, "invalid_action", nullptr},
      {"relay/configure", nlohmann::json{{"url", "https://relay.example"}}, "invalid_key", nullptr},
      {"devices", nlohmann::json::object(), "invalid_action", nullptr},
      {"devices/start", std::nullopt, "invalid_action", nullptr},
      {"devices/start", nlohmann::json{{"port", "8443"}}, "invalid_address", nullptr},
      {"devices/stop", std::nullopt, "invalid_action", nullptr},
      {"devices/stop", nlohmann::json::object(), nullptr, {{"stopped", true}}},
      {"devices/invite", std::nullopt, "invalid_action", nullptr},
      {"devices/invite", nlohmann::json::object(), "not_running", nullptr},
      {"devices/approve", std::nullopt, "invalid_action", nullptr},
      {"devices/approve", nlohmann::json{{"request_id", "r"}, {"spaces", {"personal"}}}, "invalid_request", nullptr},
      {"devices/reject", std::nullopt, "invalid_action", nullptr},
      {"devices/reject", nlohmann::json{{"request_id", "not-pending"}}, nullptr, {{"rejected", true}}},
      {"devices/reject", nlohmann::json::object(), nullptr, {{"rejected", true}}},
      {"devices/revoke", std::nullopt, "invalid_action", nullptr},
      {"devices/revoke", nlohmann::json{{"device_id", "no-such-device"}}, nullptr, {{"revoked", true}}},
      {"devices/revoke", nlohmann::json{{"device_id", 42}}, nullptr, {{"revoked", true}}},
      {"devices/unknown", nlohmann::json::object(), "invalid_action", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.data ? " with data" : " without data"));
    auto reply = dispatch(c.path, c.data);
    // Rows with a code leave reply as null, and it is not compared.
    if (!c.code) {
      ASSERT_THAT(reply, Succeeds());
      EXPECT_EQ(*reply, c.reply);
      continue;
    }
    ASSERT_THAT(reply, FailsWith(c.code));
    if (std::string_view(c.code) == "mesh_unavailable") {
      EXPECT_EQ(reply.error().message, kMeshNotice);
    }
    if (std::string_view(c.code) == "invalid_action") {
      EXPECT_EQ(reply.error().message, "Operazione workspace non disponibile.");
    }
  }
}

TEST_F(PhoneRequestsTest, DevicesStatusListsTheRowsAndRevokeMarksThem) {
  // The row is written directly, without pairing. Its values go by column position, so a change to
  // the devices table has to be followed here; the spaces are a JSON text.
  testing::exec(ws_->store(),
                "INSERT INTO devices VALUES('d1','Pixel','" + sha256_hex("token") +
                    "','[\"personal\"]','2026-01-01T00:00:00.000Z',0)");
  auto status = dispatch("devices");
  ASSERT_THAT(status, Succeeds());
  EXPECT_EQ((*status)["running"], false);
  ASSERT_EQ((*status)["devices"].size(), 1u);
  EXPECT_EQ((*status)["devices"][0]["revoked"], false);

  ASSERT_THAT(dispatch("devices/revoke", nlohmann::json{{"device_id", "d1"}}), Succeeds());
  status = dispatch("devices");
  ASSERT_THAT(status, Succeeds());
  // Revoking keeps the row and marks it, so the entry is still there to read.
  EXPECT_EQ((*status)["devices"][0]["revoked"], true);
}

TEST(RequestedDevicePort, NonNegativeIntegersOnly) {
  struct Case {
    nlohmann::json data;
    std::uint64_t port;
  };
  // The type of the JSON number decides, not just its value: 8443.0 is a float and falls back to
  // 1444, as a text, null and -1 do. Zero is a valid integer and comes back as 0, not as the
  // default. Data that is no object also gives 1444.
  const Case cases[] = {
      {nlohmann::json::object(), 1444},
      {{{"port", "8443"}}, 1444},
      {{{"port", 1.5}}, 1444},
      {{{"port", 8443.0}}, 1444},
      {{{"port", -1}}, 1444},
      {{{"port", nullptr}}, 1444},
      {{{"port", 8443}}, 8443},
      {{{"port", 0}}, 0},
      {nlohmann::json::parse(R"({"port":70000})"), 70000},  // out of range: the device interface refuses it
      {nlohmann::json::array(), 1444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump());
    EXPECT_EQ(requested_device_port(c.data), c.port);
  }
}

}  // namespace
}  // namespace tesmora::workspace
