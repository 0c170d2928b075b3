/*
 * Sends requests to the room dispatcher and checks the reply, the rows left in SQLite and the
 * in-memory compute switch. The fixture gives each test one room and one default operation id, so
 * a second request that keeps the id meets the stored operation instead of starting a new one. A
 * hash of the path and the trimmed body then decides between replaying the stored reply and
 * refusing with a conflict. Compute requests also need the room's switch to be on and a free
 * permit. Row counts after a refusal show that nothing was written.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "rooms/rooms_fixture.hpp"
#include "workspace/rooms/room_compute.hpp"
#include "workspace/rooms/room_operation.hpp"

namespace tesmora::workspace::rooms {
namespace {

using testing::RoomsTest;

constexpr const char* kOperation = "0f8fad5b-d9cb-469f-a165-70867728950e";  // a UUID, 36 characters
// The same text answers a bad operation id and a bad body. The message alone cannot tell which one
// was refused, so a test row should break just one of the two rules.
constexpr const char* kWriteMessage = "Write a message of 1\u20134,000 characters.";

class RoomMessagesTest : public RoomsTest {
 protected:
  void SetUp() override {
    RoomsTest::SetUp();
    room_ = add_room("s1", 'a');
  }
  // The default operation id is shared by all callers. Two sends in one test that should both be
  // stored need different ids, or the second is treated as a repeat of the first.
  nlohmann::json message_data(std::string_view body, std::string_view operation = kOperation) const {
    return nlohmann::json{{"room_id", room_}, {"operation_id", operation}, {"body", body}};
  }
  std::int64_t messages() { return scalar("SELECT COUNT(*) FROM room_messages"); }
  std::int64_t operations() { return scalar("SELECT COUNT(*) FROM room_operations"); }

  std::string room_;
};

TEST_F(RoomMessagesTest, RoutesByPathAndDataPresence) {
  struct Case {
    const char* path;
    RequestData data;
    const char* code;  // nullptr: success
  };
  // Data must be absent for some paths and present for others, and paths are case-sensitive:
  // "room/Send" is unknown. The send row lacks an operation id and a body and also names an
  // unknown room, yet it yields invalid_input, so the input is checked before the room is looked
  // up. The provider row is complete, so its unknown room is what gets reported.
  const Case cases[] = {
      {"room/send", std::nullopt, "invalid_action"},
      {"room/compute", std::nullopt, "invalid_action"},
      {"room/provider", std::nullopt, "invalid_action"},
      {"room/create", std::nullopt, "invalid_action"},
      {"room/state", nlohmann::json::object(), "invalid_action"},
      {"room/Send", nlohmann::json::object(), "invalid_action"},
      {"room/unknown", nlohmann::json::object(), "invalid_action"},
      {"room/send", nlohmann::json{{"room_id", "x"}}, "invalid_input"},
      {"room/provider", nlohmann::json{{"room_id", "x"}, {"enabled", true}}, "invalid_room"},
      // Room files take requests with or without data; without, the room is unknown.
      {"room/file/status", std::nullopt, "invalid_room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = dispatch(c.path, c.data);
    EXPECT_THAT(reply, FailsWith(c.code));
    // FailsWith is a non-fatal expectation, so the loop goes on even if the request succeeded. The
    // test of reply keeps error() from being read on a success.
    if (!reply && std::string(c.code) == "invalid_action") {
      EXPECT_EQ(reply.error().message, "Room action unavailable.");
    }
  }
}

TEST_F(RoomMessagesTest, SendPostsTheMessageAndAnswersIt) {
  auto reply = dispatch("room/send", message_data("  Ciao a tutti\n"));
  ASSERT_THAT(reply, Succeeds());
  // The reference points into reply, which must outlive it. The ASSERT above stops the test before
  // a failed reply could be dereferenced.
  const nlohmann::json& message = (*reply)["message"];
  EXPECT_EQ(message["body"], "Ciao a tutti");
  EXPECT_EQ(message["kind"], "message");
  EXPECT_EQ(message["room_id"], room_);
  EXPECT_EQ(message["sender_id"], "laptop");
  EXPECT_EQ(message["sender_name"], "Your laptop");
  EXPECT_EQ(message["sequence"], scalar("SELECT MAX(sequence) FROM room_messages"));
  EXPECT_EQ(message["id"].get<std::string>().size(), 64u);
  // A UTC time with milliseconds has 24 characters, as in 2026-01-01T00:00:00.000Z: 10 for the
  // date, 1 for T, 12 for the time and 1 for Z.
  EXPECT_EQ(message["created_at"].get<std::string>().size(), 24u);
  EXPECT_EQ(messages(), 1);
  EXPECT_EQ(operations(), 1);
}

TEST_F(RoomMessagesTest, OperationIdAndBodyLimits) {
  // Sits exactly on the limit and separates the ways of counting: 3,999 two-byte letters plus one
  // four-byte character are 8,002 bytes and 4,001 UTF-16 units, but 4,000 scalar values. Counting
  // bytes or UTF-16 units would refuse it.
  std::string accented_4000;
  for (int i = 0; i < 3999; ++i) accented_4000 += "\u00e8";  // two bytes each
  accented_4000 += "\xf0\x9f\x98\x80";                       // one scalar value of four bytes
  struct Case {
    const char* why;
    std::string operation;
    std::string body;
    bool accepted;
  };
  // Ids may hold letters, digits and hyphens, from 16 to 100 characters. The underscore id has 17
  // characters and the one with the accented letter has 16, so their length is fine and the
  // character alone gets them refused. The last four rows use valid ids, which leaves the body as
  // the only thing that decides.
  const Case cases[] = {
      {"UUID with hyphens", kOperation, "ok", true},
      {"16 characters", std::string(16, 'A'), "ok", true},
      {"100 characters", std::string(100, 'z'), "ok", true},
      {"15 characters", std::string(15, 'a'), "ok", false},
      {"101 characters", std::string(101, 'a'), "ok", false},
      {"underscore", "abcdefgh_ijklmnop", "ok", false},
      {"non-ASCII letter", "abcdefghijklmno\u00e9", "ok", false},
      {"empty id", "", "ok", false},
      {"4,000 scalar values in 8,002 bytes", "op-4000-scalars-x", accented_4000, true},
      {"4,001 scalar values", "op-4001-scalars-x", accented_4000 + "x", false},
      {"white space only", "op-white-space-xx", " \t\n\u3000\u00a0 ", false},
      {"empty body", "op-empty-body-xxx", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Accepted rows need ids of their own. With a shared id, a later row would meet the stored
    // operation and get a replay or a conflict instead of a verdict on its own limits.
    auto reply = dispatch("room/send", message_data(c.body, c.operation));
    if (c.accepted) {
      EXPECT_THAT(reply, Succeeds());
    } else {
      EXPECT_THAT(reply, FailsAs("invalid_input", kWriteMessage));
    }
  }
  // Four rows are accepted under four ids, and three of them share the body "ok", so equal text
  // alone does not make a repeat. The request below reuses an id that is already stored and still
  // gets invalid_input, not a conflict: input is checked before the stored operation is compared.
  EXPECT_EQ(messages(), 4);
  // A body that is not a string reads as the empty text.
  EXPECT_THAT(dispatch("room/send", nlohmann::json{{"room_id", room_}, {"operation_id", kOperation}, {"body", 5}}),
              FailsAs("invalid_input", kWriteMessage));
}

TEST_F(RoomMessagesTest, SameOperationReplaysTheFirstReply) {
  auto first = dispatch("room/send", message_data("Fattura pronta"));
  ASSERT_THAT(first, Succeeds());
  // The second body differs only in surrounding white space, including the em space U+2003. It
  // replays because trimming comes before hashing.
  for (const char* body : {"Fattura pronta", "\n  Fattura pronta \u2003"}) {
    SCOPED_TRACE(body);
    auto again = dispatch("room/send", message_data(body));
    ASSERT_THAT(again, Succeeds());
    EXPECT_EQ(*again, *first);  // same message id and sequence
  }
  EXPECT_EQ(messages(), 1);
  EXPECT_EQ(operations(), 1);
}

// One changed character is enough for a conflict, because the comparison uses the hash of the
// content. The refused requests must add no message and must leave the stored operation as it was.
TEST_F(RoomMessagesTest, SameOperationWithOtherContentConflicts) {
  ASSERT_THAT(dispatch("room/send", message_data("Fattura pronta")), Succeeds());
  const char* kConflict = "This operation was already used for different content.";
  EXPECT_THAT(dispatch("room/send", message_data("Fattura pronta!")), FailsAs("conflict", kConflict));
  // The same body through the other path hashes differently; compute being
  // off does not matter, the stored operation is met first.
  EXPECT_THAT(dispatch("room/compute", message_data("Fattura pronta")), FailsAs("conflict", kConflict));
  EXPECT_EQ(messages(), 1);

  // The same id in another room is a separate operation.
  const std::string other = add_room("s2", 'b');
  auto elsewhere = dispatch("room/send", nlohmann::json{{"room_id", other}, {"operation_id", kOperation}, {"body", "x"}});
  // Succeeds although the id is taken in the first room and the body differs, so the lookup must
  // include the room. The two operations counted below are one per room; the conflicts above
  // stored none.
  ASSERT_THAT(elsewhere, Succeeds());
  EXPECT_EQ((*elsewhere)["message"]["room_id"], other);
  EXPECT_EQ(operations(), 2);
}

// Stored hashes are compared with those of later requests, so the exact bytes that are hashed
// matter. Another key order, added spaces or a different escaping style would turn honest repeats
// of stored operations into conflicts.
TEST_F(RoomMessagesTest, RequestHashIsTheDigestOfTheCompactContent) {
  // Quotation mark, reverse solidus, the short escapes, another control
  // character, "/" and non-ASCII text unescaped.
  const std::string body = "a\"b\\c\bd\fe\nf\rg\th\x01i/j\u00e8\u20ac";
  ASSERT_THAT(dispatch("room/send", message_data(body)), Succeeds());
  const std::string expected = sha256_hex(
      "{\"body\":\"a\\\"b\\\\c\\bd\\fe\\nf\\rg\\th\\u0001i/j\u00e8\u20ac\",\"path\":\"room/send\"}");
  // Checks the function by itself first, then the stored column, so a failure shows whether the
  // hashing or the storing went wrong.
  EXPECT_EQ(room_operation_hash("room/send", body), expected);
  auto lock = ws_->store().lock();
  ASSERT_THAT(lock, Succeeds());
  auto row = sqlite::query_row(lock->connection(), "SELECT request_hash FROM room_operations");
  // The outer test says that the query ran, the inner one that it found a row. No WHERE is needed,
  // as this test stores a single operation.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->text(0).value(), expected);
}

// The operation id and the body are valid here, so the room lookup is what fails. With bad input
// the reply would be invalid_input instead.
TEST_F(RoomMessagesTest, UnknownRoomWritesNothing) {
  EXPECT_THAT(dispatch("room/send",
                       nlohmann::json{{"room_id", std::string(64, 'f')}, {"operation_id", kOperation}, {"body", "x"}}),
              FailsAs("invalid_room", "Create a Room on your laptop first."));
  EXPECT_EQ(messages(), 0);
}

TEST_F(RoomMessagesTest, ComputeNeedsTheRoomSwitchedOn) {
  // The fixture text: accented letters, a repeated word in two cases, an
  // e-mail address and a date.
  const std::string text =
      "Perch\u00e9 la citt\u00e0? Fattura pagata, fattura gi\u00e0 inviata a marta.rossi@esempio.it il "
      "10/03/2025.\nGrazie";
  // This refusal must not record the operation: the same id and text are sent again below, once
  // compute is on, and have to run as new.
  EXPECT_THAT(dispatch("room/compute", message_data(text)),
              FailsAs("compute_disabled", "Enable laptop compute in this Room first."));
  EXPECT_EQ(messages(), 0);
  EXPECT_EQ(operations(), 0);

  ASSERT_THAT(dispatch("room/provider", nlohmann::json{{"room_id", room_}, {"enabled", true}}), Succeeds());
  auto reply = dispatch("room/compute", message_data(text));
  ASSERT_THAT(reply, Succeeds());
  const nlohmann::json& analysis = (*reply)["analysis"];
  // Counted in characters, not bytes: the three accented letters make the text 102 bytes long.
  EXPECT_EQ(analysis["characters"], 99);
  // The address gives four words (marta, rossi, esempio, it) and the date three (10, 03, 2025),
  // next to eleven ordinary ones.
  EXPECT_EQ(analysis["words"], 18);
  // Cut at "?", at each "." (the address holds two) and at the line feed;
  // the empty piece between the last "." and the line feed does not count.
  EXPECT_EQ(analysis["sentences"], 5);
  EXPECT_EQ(analysis["reading_minutes"], 1);
  EXPECT_EQ(analysis["emails"], nlohmann::json::array({"marta.rossi@esempio.it"}));
  EXPECT_EQ(analysis["dates"], nlohmann::json::array({"10/03/2025"}));
  // Ordered by falling count, then by word. Both spellings of "fattura" are folded into one entry
  // in lower case. The entries cover 11 of the 18 words; la, a, il, it and the three numbers are
  // left out, while "già" with three letters is kept.
  const nlohmann::json keywords = nlohmann::json::array({
      {{"count", 2}, {"word", "fattura"}},       {{"count", 1}, {"word", "citt\u00e0"}},
      {{"count", 1}, {"word", "esempio"}},       {{"count", 1}, {"word", "gi\u00e0"}},
      {{"count", 1}, {"word", "grazie"}},        {{"count", 1}, {"word", "inviata"}},
      {{"count", 1}, {"word", "marta"}},         {{"count", 1}, {"word", "pagata"}},
      {{"count", 1}, {"word", "perch\u00e9"}},   {{"count", 1}, {"word", "rossi"}},
  });
  EXPECT_EQ(analysis["keywords"], keywords);
  EXPECT_TRUE(analysis["method"].is_string());

  const nlohmann::json& request = (*reply)["message"];
  const nlohmann::json& result = (*reply)["result"];
  EXPECT_EQ(request["kind"], "compute_request");
  EXPECT_EQ(request["body"], text);
  EXPECT_EQ(request["sender_id"], "laptop");
  EXPECT_EQ(result["kind"], "compute_result");
  EXPECT_EQ(result["sender_id"], "vexo");
  EXPECT_EQ(result["sender_name"], "Vexo 1 \u00b7 laptop CPU");
  // The result message carries the analysis as JSON text in its body, so room members can read it
  // from the message list without the compute reply.
  EXPECT_EQ(nlohmann::json::parse(result["body"].get<std::string>()), analysis);
  // Request and result take neighbouring sequence numbers, so the answer directly follows its
  // question.
  EXPECT_EQ(result["sequence"].get<std::int64_t>(), request["sequence"].get<std::int64_t>() + 1);
  EXPECT_EQ(messages(), 2);

  // Switched off again, the stored operation still replays; a new one is refused.
  ASSERT_THAT(dispatch("room/provider", nlohmann::json{{"room_id", room_}, {"enabled", false}}), Succeeds());
  auto replay = dispatch("room/compute", message_data(text));
  ASSERT_THAT(replay, Succeeds());
  EXPECT_EQ(*replay, *reply);
  // The text is unchanged and only the id is new, which shows that the replay above came from the
  // stored operation and not from the text being known.
  EXPECT_THAT(dispatch("room/compute", message_data(text, "another-operation-1")), FailsWith("compute_disabled"));
  EXPECT_EQ(messages(), 2);
}

TEST_F(RoomMessagesTest, ComputeIsBusyWhileThePermitIsHeldAndMayBeRetried) {
  ASSERT_THAT(dispatch("room/provider", nlohmann::json{{"room_id", room_}, {"enabled", true}}), Succeeds());
  {
    // The permit is held until the closing brace. The inner block is what frees it before the
    // retry.
    auto permit = ws_->room_compute().try_take_permit();  // as a view run would
    ASSERT_TRUE(permit.has_value());
    EXPECT_THAT(dispatch("room/compute", message_data("Somma 2 e 3")),
                FailsAs("busy", "Your laptop is already computing. Try again shortly."));
    // Being busy stores no operation, so the retry below can keep its id and still be computed.
    EXPECT_EQ(operations(), 0);
  }
  EXPECT_THAT(dispatch("room/compute", message_data("Somma 2 e 3")), Succeeds());
  // The permit was given back after the computation.
  EXPECT_TRUE(ws_->room_compute().try_take_permit().has_value());
}

TEST_F(RoomMessagesTest, ComputeIsOffAfterARestart) {
  ASSERT_THAT(dispatch("room/provider", nlohmann::json{{"room_id", room_}, {"enabled", true}}), Succeeds());
  reopen();
  EXPECT_THAT(dispatch("room/compute", message_data("Ciao")),
              FailsAs("compute_disabled", "Enable laptop compute in this Room first."));
}

TEST_F(RoomMessagesTest, ProviderSwitch) {
  const std::string sync_room = add_room("tavrimeno-sync", 'c');
  const char* kSyncRefusal = "This Room uses messages and recorded sync results. AI and compute are disabled.";
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;  // nullptr: success
    const char* message;
  };
  // The rows run in order on shared state. The first two turn the room on, and the refused values
  // after them must leave it on, which the check after the loop relies on. Values are not
  // converted: the text "true" and the number 1 are refused. The sync room refuses only being
  // turned on; turning it off succeeds.
  const Case cases[] = {
      {"on", nlohmann::json{{"room_id", room_}, {"enabled", true}}, nullptr, nullptr},
      {"on again", nlohmann::json{{"room_id", room_}, {"enabled", true}}, nullptr, nullptr},
      {"text true", nlohmann::json{{"room_id", room_}, {"enabled", "true"}}, "invalid_input",
       "Choose whether this laptop provides compute."},
      {"number", nlohmann::json{{"room_id", room_}, {"enabled", 1}}, "invalid_input",
       "Choose whether this laptop provides compute."},
      {"null", nlohmann::json{{"room_id", room_}, {"enabled", nullptr}}, "invalid_input",
       "Choose whether this laptop provides compute."},
      {"missing", nlohmann::json{{"room_id", room_}}, "invalid_input", "Choose whether this laptop provides compute."},
      {"sync room on", nlohmann::json{{"room_id", sync_room}, {"enabled", true}}, "compute_disabled", kSyncRefusal},
      {"sync room off", nlohmann::json{{"room_id", sync_room}, {"enabled", false}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto reply = dispatch("room/provider", c.data);
    if (!c.code) {
      ASSERT_THAT(reply, Succeeds());
      // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
      // Reading "enabled" from the const data is valid only if the key exists, so a success row
      // must contain it.
      EXPECT_EQ(*reply, (nlohmann::json{{"enabled", c.data["enabled"]}}));
    } else {
      EXPECT_THAT(reply, FailsAs(c.code, c.message));
    }
  }
  EXPECT_TRUE(ws_->room_compute().enabled(room_));
  EXPECT_FALSE(ws_->room_compute().enabled(sync_room));
  // The sync room refuses computation itself, before its compute switch is read.
  EXPECT_THAT(dispatch("room/compute", nlohmann::json{{"room_id", sync_room}, {"operation_id", kOperation}, {"body", "x"}}),
              FailsAs("compute_disabled", kSyncRefusal));
}

TEST_F(RoomMessagesTest, DeviceKeysAreRefusedUntilAPhoneIsPaired) {
  // Calls the operation directly with a device token. No device is stored in this test, so no
  // token can match.
  EXPECT_THAT(prepare_room_operation(*ws_, "room/send", std::string_view("some-token"), message_data("x")),
              FailsWith("unauthorized"));
  // Without a token, a path that is not a room operation is still refused, whatever data comes
  // with it.
  EXPECT_THAT(prepare_room_operation(*ws_, "room/state", std::nullopt, message_data("x")),
              FailsAs("forbidden", "Device action unavailable."));
  EXPECT_EQ(messages(), 0);
}

}  // namespace
}  // namespace tesmora::workspace::rooms
