/*
 * Sends approve, reject, allow and remove requests for the room and checks the answer, the stored
 * spaces text of the device and the room's update policy. Devices and pending requests are written
 * straight into the workspace first, so each test starts from a state it chose itself. Approve
 * turns a pending request into a device or accepts a phone already in the room, while allow and
 * remove edit the spaces of a paired device. Refusals are followed by reading the state again, to
 * show that nothing was changed on the way.
 */
#include "workspace/devices/phone_room_access.hpp"

#include <nlohmann/json.hpp>

#include "pohoda_mobile/pohoda_mobile_fixture.hpp"

namespace tesmora::workspace {
namespace {

// Answers a policy that is text but not one of the accepted words, including the empty string. A
// missing policy, or one that is not text, is no error on approve and saves "all".
const std::string kBadPolicy = "Choose all updates, errors only, or individual updates.";

// Makes every change of the room's policy fail inside its transaction.
constexpr std::string_view kFailPolicyUpdates =
    "CREATE TRIGGER fail_policy BEFORE UPDATE ON tavrimeno_rooms BEGIN SELECT RAISE(ABORT,'no'); END";

// Gives each test a workspace with one new room. That room's policy reads "off" until something
// changes it, which is why tests expecting no change compare with "off".
class PhoneRoomAccess : public testing::PohodaMobileTest {
 protected:
  // The base set-up comes first because make_room needs the workspace, and policy() needs the
  // room_id_ stored here.
  void SetUp() override {
    PohodaMobileTest::SetUp();
    room_id_ = make_room();
  }
  // Counts revoked devices too, since the query has no condition.
  std::int64_t device_count() { return testing::scalar(ws_->store(), "SELECT COUNT(*) FROM devices"); }
};

TEST_F(PhoneRoomAccess, ApprovePairsAPendingPhoneWithTheRoomSpaceOnly) {
  struct Case {
    const char* why;
    nlohmann::json policy;  // null: not sent
    std::string saved;
  };
  // Sending no policy and sending the number 3 both end as "all"; the accepted words are saved as
  // given.
  const Case cases[] = {
      {"no policy", nullptr, "all"},
      {"a policy that is not text", 3, "all"},
      {"errors", "errors", "errors"},
      {"off", "off", "off"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new id for each round keeps the devices approved in earlier rounds from matching this
    // request.
    const std::string id = "req-" + std::to_string(n++);
    // The word "unset" is written directly to the table and is not a policy in these cases, so
    // reading anything else afterwards proves that the request saved it.
    testing::exec(ws_->store(), "UPDATE tavrimeno_rooms SET phone_updates='unset'");
    add_pending(id, "phone", "key-" + id);
    nlohmann::json data{{"request_id", id}};
    // A null in the table means that the key is left out entirely, not that a null is sent.
    if (!c.policy.is_null()) data["policy"] = c.policy;
    EXPECT_EQ(call_ok("approve", data), (nlohmann::json{{"approved", true}}));
    EXPECT_EQ(spaces_of(id), R"(["tavrimeno-sync"])");
    EXPECT_EQ(policy(), c.saved);
  }
}

TEST_F(PhoneRoomAccess, ApproveRefusals) {
  // This phone appears in no case below, because approve accepts a phone already in the room. It
  // only adds to the device count.
  pair("in-room", R"(["tavrimeno-sync"])");
  pair("outside", R"(["personal"])");
  pair("revoked", R"(["tavrimeno-sync"])", "phone", true);
  pair("laptop", R"(["tavrimeno-sync"])", "laptop");
  add_pending("p-laptop", "laptop", "k1");
  add_pending("p-phone", "phone", "k2");
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;
    std::string message;
  };
  // Both policy cases name p-phone, which could otherwise be approved, so only the policy can
  // cause their refusal. The other cases share one code and one message, whether the id is
  // unknown, absent, revoked, outside the room or a laptop's.
  const Case cases[] = {
      {"policy none", {{"request_id", "p-phone"}, {"policy", "none"}}, "invalid_policy", kBadPolicy},
      {"policy empty", {{"request_id", "p-phone"}, {"policy", ""}}, "invalid_policy", kBadPolicy},
      {"unknown id", {{"request_id", "nobody"}}, "phone_request",
       "Choose a pending phone request and compare its code."},
      {"no id", nlohmann::json::object(), "phone_request", "Choose a pending phone request and compare its code."},
      {"a laptop's request", {{"request_id", "p-laptop"}}, "phone_request",
       "Choose a pending phone request and compare its code."},
      {"a phone outside the room", {{"request_id", "outside"}}, "phone_request",
       "Choose a pending phone request and compare its code."},
      {"a revoked phone", {{"request_id", "revoked"}}, "phone_request",
       "Choose a pending phone request and compare its code."},
      {"a laptop in the room", {{"request_id", "laptop"}}, "phone_request",
       "Choose a pending phone request and compare its code."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto answer = call("approve", c.data);
    ASSERT_THAT(answer, FailsWith(c.code));
    EXPECT_EQ(answer.error().message, c.message);
  }
  // The four devices are the ones paired above, so no refused request has added a row.
  EXPECT_EQ(device_count(), 4);
  EXPECT_EQ(policy(), "off");
  EXPECT_EQ(spaces_of("outside"), R"(["personal"])");
}

TEST_F(PhoneRoomAccess, ApproveChecksThePolicyBeforeReadingThePairingState) {
  // A stored list that is not JSON makes the device list unreadable.
  pair("broken", "not json");
  // The request itself is in order and the unreadable list belongs to another device, yet that one
  // row is enough to stop this approval.
  add_pending("p-phone", "phone", "k");
  // Both faults are present here and the policy is reported, so it is checked before the device
  // list is read. Without a policy, the next call gets as far as the list.
  EXPECT_THAT(call("approve", {{"request_id", "p-phone"}, {"policy", "none"}}), FailsWith("invalid_policy"));
  EXPECT_THAT(call("approve", {{"request_id", "p-phone"}}), FailsWith("invalid_data"));
}

// No request is pending: request_id names a device that is already paired. The spaces keep their
// order and no second row appears.
TEST_F(PhoneRoomAccess, ApprovingAPhoneAlreadyInTheRoomOnlySavesThePolicy) {
  pair("in-room", R"(["personal","tavrimeno-sync"])");
  EXPECT_EQ(call_ok("approve", {{"request_id", "in-room"}, {"policy", "errors"}}), (nlohmann::json{{"approved", true}}));
  EXPECT_EQ(policy(), "errors");
  EXPECT_EQ(spaces_of("in-room"), R"(["personal","tavrimeno-sync"])");
  EXPECT_EQ(device_count(), 1);
}

// Approve stores the device before it saves the policy, and a failure of the second step does not
// undo the first. The caller gets an error although the phone is now in the room. Allow behaves
// differently: there both changes stand or fall together.
TEST_F(PhoneRoomAccess, ApprovalStaysWhenSavingThePolicyFails) {
  add_pending("p-phone", "phone", "k");
  testing::exec(ws_->store(), kFailPolicyUpdates);
  EXPECT_THAT(call("approve", {{"request_id", "p-phone"}, {"policy", "errors"}}), FailsWith("storage_error"));
  EXPECT_EQ(spaces_of("p-phone"), R"(["tavrimeno-sync"])");
  EXPECT_EQ(policy(), "off");
}

TEST_F(PhoneRoomAccess, RejectClosesTheRequestAndAlwaysAnswersRejected) {
  add_pending("p-phone", "phone", "k");
  // The unknown id and the missing id come before the real one, so they are answered while a
  // request is still open. Reject gives the same answer whether or not it closed something.
  for (const nlohmann::json& data : {nlohmann::json{{"request_id", "nobody"}}, nlohmann::json::object(), nlohmann::json{{"request_id", "p-phone"}}}) {
    SCOPED_TRACE(data.dump());
    EXPECT_EQ(call_ok("reject", data), (nlohmann::json{{"rejected", true}}));
  }
  EXPECT_TRUE(call_ok("state")["pending"].empty());
  // A rejected request can no longer be approved, even by its own id.
  EXPECT_THAT(call("approve", {{"request_id", "p-phone"}}), FailsWith("phone_request"));
  EXPECT_EQ(device_count(), 0);
}

// Other spaces keep their place in the list, and only the room's entry is added or taken out.
TEST_F(PhoneRoomAccess, AllowAndRemoveRewriteOnlyTheRoomSpace) {
  struct Case {
    const char* why;
    const char* action;
    std::string spaces;
    nlohmann::json policy;  // null: not sent
    std::string after;
    std::string policy_after;
  };
  // Remove takes out every copy of the room: of room, a, room, b only a and b are left. It accepts
  // a valid policy but does not save it, so "unset" remains even when "errors" is sent. A phone
  // outside the room is no error either; its list is written back in compact form, without the
  // blanks around the brackets. Allow without a policy saves "all", as approve does.
  const Case cases[] = {
      {"allow appends", "allow", R"(["personal"])", "errors", R"(["personal","tavrimeno-sync"])", "errors"},
      {"allow again changes nothing", "allow", R"(["personal","tavrimeno-sync"])", "errors",
       R"(["personal","tavrimeno-sync"])", "errors"},
      {"allow without policy", "allow", R"([])", nullptr, R"(["tavrimeno-sync"])", "all"},
      {"allow with off", "allow", R"(["a"])", "off", R"(["a","tavrimeno-sync"])", "off"},
      {"remove keeps the others", "remove", R"(["tavrimeno-sync","a","tavrimeno-sync","b"])", nullptr,
       R"(["a","b"])", "unset"},
      {"remove may leave none", "remove", R"(["tavrimeno-sync"])", "errors", R"([])", "unset"},
      {"remove of a phone outside", "remove", R"( ["a"] )", nullptr, R"(["a"])", "unset"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string id = "phone-" + std::to_string(n++);
    pair(id, c.spaces);
    // Reset in each round, so a policy saved by the round before cannot pass for one saved by this
    // request.
    testing::exec(ws_->store(), "UPDATE tavrimeno_rooms SET phone_updates='unset'");
    nlohmann::json data{{"device_id", id}};
    if (!c.policy.is_null()) data["policy"] = c.policy;
    EXPECT_EQ(call_ok(c.action, data), (nlohmann::json{{"saved", true}}));
    EXPECT_EQ(spaces_of(id), c.after);
    EXPECT_EQ(policy(), c.policy_after);
  }
  // A device without an activity row counts as a phone.
  pair("no-activity", R"([])", std::nullopt);
  EXPECT_EQ(call_ok("allow", {{"device_id", "no-activity"}}), (nlohmann::json{{"saved", true}}));
  EXPECT_EQ(spaces_of("no-activity"), R"(["tavrimeno-sync"])");
}

// Allow and remove check the device and the policy alike, so one table serves both.
TEST_F(PhoneRoomAccess, AllowAndRemoveRefusals) {
  pair("revoked", R"(["tavrimeno-sync"])", "phone", true);
  pair("laptop", R"(["personal"])", "laptop");
  pair("numbers", R"([1])");
  pair("object", R"({"a":1})");
  pair("phone", R"(["personal"])");
  const std::string missing = "Choose an approved phone.";
  const std::string unreadable = "Dati locali non validi. Gli originali sono conservati.";
  struct Case {
    nlohmann::json data;
    const char* code;
    std::string message;
  };
  // The lists [1] and {"a":1} are valid JSON but not lists of text, and they are refused rather
  // than overwritten. The policy "none" is refused for remove as well, although remove would not
  // save a policy.
  const Case cases[] = {
      {{{"device_id", "revoked"}}, "device_missing", missing},
      {{{"device_id", "laptop"}}, "device_missing", missing},
      {{{"device_id", "nobody"}}, "device_missing", missing},
      {nlohmann::json::object(), "device_missing", missing},
      {{{"device_id", "numbers"}}, "invalid_data", unreadable},
      {{{"device_id", "object"}}, "invalid_data", unreadable},
      {{{"device_id", "phone"}, {"policy", "none"}}, "invalid_policy", kBadPolicy},
  };
  for (const char* action : {"allow", "remove"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(action) + " " + c.data.dump());
      auto answer = call(action, c.data);
      ASSERT_THAT(answer, FailsWith(c.code));
      EXPECT_EQ(answer.error().message, c.message);
    }
  }
  // Neither action may have touched these rows: the revoked phone keeps the room and the other two
  // stay outside it.
  EXPECT_EQ(spaces_of("revoked"), R"(["tavrimeno-sync"])");
  EXPECT_EQ(spaces_of("laptop"), R"(["personal"])");
  EXPECT_EQ(spaces_of("phone"), R"(["personal"])");
  EXPECT_EQ(policy(), "off");
}

// Allow changes the spaces and the policy in one transaction. The trigger aborts the policy
// update, and the spaces must then read as before, not with the room already added.
TEST_F(PhoneRoomAccess, AFailedUpdateInsideAllowLeavesSpacesAndPolicyAsTheyWere) {
  pair("phone", R"(["personal"])");
  testing::exec(ws_->store(), kFailPolicyUpdates);
  EXPECT_THAT(call("allow", {{"device_id", "phone"}, {"policy", "errors"}}), FailsWith("storage_error"));
  EXPECT_EQ(spaces_of("phone"), R"(["personal"])");
  EXPECT_EQ(policy(), "off");
  // Remove does not touch the policy, so the trigger does not stop it.
  pair("inside", R"(["tavrimeno-sync"])");
  EXPECT_EQ(call_ok("remove", {{"device_id", "inside"}}), (nlohmann::json{{"saved", true}}));
  EXPECT_EQ(spaces_of("inside"), R"([])");
}

}  // namespace
}  // namespace tesmora::workspace
