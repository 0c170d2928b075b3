// The room's side of the accounting-activity feeds: the spacing of checks and
// the pages turned into room events together with their cursor.
#include "core/sha256.hpp"
#include "json/members.hpp"
#include "workspace/sync_room/activity_intake.hpp"

#include <nlohmann/json.hpp>

#include "room_sync/room_sync_fixture.hpp"

namespace tesmora::workspace::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the intake functions directly on the workspace, without a router or service, and reads the
// outcome back from the store.
class RoomSyncIntake : public RoomSyncTest {
 protected:
  // Fixes the Room and defaults to the Pohoda feed, and puts the arguments in the order items,
  // cursor, connector, which differs from that of the function called.
  Result<void> record(const nlohmann::json& items, std::string_view cursor, std::string_view connector = "pohoda") {
    return record_connector_activity(*ws_, items, kRoomId, connector, cursor);
  }
  // Reads the row of room-1 alone, since other Rooms may hold a row in the same table.
  std::int64_t last_checked() {
    return scalar(ws_->store(), "SELECT last_checked FROM tavrimeno_activity_check WHERE room_id='room-1'");
  }
};

// A claim both asks and records: when granted, it stores the present time, which starts the next
// thirty seconds.
TEST_F(RoomSyncIntake, ClaimSpacesChecksByThirtySeconds) {
  const std::uint64_t now = now_->load();
  // No row exists yet, and a first check is granted without waiting.
  ASSERT_THAT(claim_activity_check(*ws_, kRoomId), Answers(true));
  EXPECT_EQ(last_checked(), static_cast<std::int64_t>(now));

  struct Case {
    const char* why;
    std::int64_t seeded;  // last_checked, relative to now
    bool claimed;
  };
  // 29 and 30 seconds pin the limit as inclusive. With a stored time 5 seconds ahead of the clock
  // the elapsed time is negative, which counts as too early.
  const Case cases[] = {
      {"29 s ago", -29, false},
      {"30 s ago", -30, true},
      {"an hour ago", -3600, true},
      {"the clock reads before the last check", 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::int64_t seeded = static_cast<std::int64_t>(now) + c.seeded;
    // The statement has no WHERE because only one Room has a row at this point; the other Room
    // claims after the loop.
    exec(ws_->store(), "UPDATE tavrimeno_activity_check SET last_checked=" + std::to_string(seeded));
    EXPECT_THAT(claim_activity_check(*ws_, kRoomId), Answers(c.claimed));
    // A refused claim must leave the stored time alone. If it wrote the present time, frequent
    // asking would keep pushing the next check away.
    EXPECT_EQ(last_checked(), c.claimed ? static_cast<std::int64_t>(now) : seeded);
  }
  // Each room has a check of its own.
  EXPECT_THAT(claim_activity_check(*ws_, "another-room"), Answers(true));
}

TEST_F(RoomSyncIntake, ItemsBecomeEventsWithLevelAndBody) {
  struct Case {
    const char* item;
    const char* level;
    const char* body;
  };
  // Either the status or the error text can make an event an error. a1 and a6 have no error text
  // but end in "_failed"; a2 was imported yet carries the text "x"; a5 has "failed" in the middle
  // and a null error, so it stays info. Underscores become spaces in the body, and the number 7,
  // not being text, leaves the invoice reference empty.
  const Case cases[] = {
      {R"({"id":"a1","updated_at":"t1","status":"mapping_failed","document_number":"FV-1","last_error":""})", "error",
       "Invoice FV-1: mapping failed. "},
      {R"({"id":"a2","updated_at":"t1","status":"imported","document_number":"FV-2","last_error":"x"})", "error",
       "Invoice FV-2: imported. x"},
      {R"({"id":"a3","updated_at":"t1","status":"imported","document_number":"FV-3","last_error":"late",)"
       R"("year_scope":"not_established"})",
       "error", "Invoice FV-3: imported. late Accounting year is not established."},
      {R"({"id":"a4","updated_at":"t1","status":"imported","document_number":"FV-4"})", "info",
       "Invoice FV-4: imported. "},
      {R"({"id":"a5","updated_at":"t1","status":"vendor_failed_later","document_number":7,"last_error":null})",
       "info", "Invoice : vendor failed later. "},
      {R"({"id":"a6","updated_at":"t1","status":"validation_failed"})", "error", "Invoice : validation failed. "},
  };
  // All items go in as one page, so the stored events can be compared with the cases by index.
  nlohmann::json items = nlohmann::json::array();
  for (const auto& c : cases) items.push_back(nlohmann::json::parse(c.item));
  ASSERT_THAT(record(items, "c1"), Succeeds());

  const auto stored = events();
  ASSERT_EQ(stored.size(), std::size(cases));
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(cases[i].item);
    EXPECT_EQ(stored[i].level, cases[i].level);
    EXPECT_EQ(stored[i].body, cases[i].body);
    EXPECT_EQ(stored[i].connector, "pohoda");
    EXPECT_EQ(stored[i].document, json_str(items[i], "document_number"));
    EXPECT_EQ(stored[i].detail, items[i]);
    // The event key is made from these four values in this order, with null for a missing member.
    // For a6 the hashed text is ["a6","t1","validation_failed",null]. Changing the order or the
    // null would give known items new keys, and they would be recorded again.
    const nlohmann::json identity = nlohmann::json::array({items[i]["id"], items[i]["updated_at"], items[i].value("status", nlohmann::json()),
                                                           items[i].contains("last_error") ? items[i]["last_error"] : nlohmann::json()});
    EXPECT_EQ(stored[i].key, "cloud:pohoda:" + sha256_hex(identity.dump()));
  }
  EXPECT_EQ(stored_cursor("pohoda"), "c1");
  // The event also appears as a chat message, sent under the name of its connector.
  EXPECT_EQ(text_of("SELECT sender_id||'|'||sender_name FROM room_messages ORDER BY sequence LIMIT 1"),
            "tavrimeno:pohoda|Pohoda");
}

TEST_F(RoomSyncIntake, AnItemIsRecordedOncePerIdTimeStatusAndError) {
  const nlohmann::json first = nlohmann::json::parse(R"({"id":"a1","updated_at":"t1","status":"imported","document_number":"FV-1"})");
  nlohmann::json moved = first;
  moved["updated_at"] = "t2";
  // A note is not among the values behind the key, so this item counts as already recorded.
  nlohmann::json other_detail = first;
  other_detail["note"] = "not part of the key";

  // Duplicates are dropped within one page here and across pages on the next line; both calls
  // still succeed.
  ASSERT_THAT(record(nlohmann::json::array({first, first}), "c1"), Succeeds());
  ASSERT_THAT(record(nlohmann::json::array({first, other_detail}), "c2"), Succeeds());
  EXPECT_EQ(events().size(), 1u);
  // A new updated_at gives a new key, so a later change of the same invoice becomes a second
  // event.
  ASSERT_THAT(record(nlohmann::json::array({moved}), "c3"), Succeeds());
  EXPECT_EQ(events().size(), 2u);
  // The same item in the other connector's feed is an event of its own.
  ASSERT_THAT(record(nlohmann::json::array({first}), "m1", "money_s3"), Succeeds());
  ASSERT_EQ(events().size(), 3u);
  EXPECT_EQ(events()[2].connector, "money_s3");
  // Cursors are kept per connector: the money_s3 page stored m1 without moving the Pohoda cursor
  // from c3.
  EXPECT_EQ(stored_cursor("pohoda"), "c3");
  EXPECT_EQ(stored_cursor("money_s3"), "m1");
}

// A page is taken whole or not at all. If the cursor moved past a refused page, its good items
// would never be asked for again; if the good items stayed, the page would be half recorded.
TEST_F(RoomSyncIntake, AnIncompleteItemLeavesTheWholePageAndItsCursor) {
  ASSERT_THAT(record(nlohmann::json::array(), "c0"), Succeeds());
  EXPECT_EQ(stored_cursor("pohoda"), "c0");  // an empty page stores its cursor
  const nlohmann::json ok = nlohmann::json::parse(R"({"id":"a1","updated_at":"t1","status":"imported"})");
  // The cases are a missing time, a time that is a number, a null id, and two items that are not
  // objects.
  const char* third[] = {R"({"id":"a3","status":"imported"})", R"({"id":"a3","updated_at":5})",
                         R"({"id":null,"updated_at":"t1"})", R"("a3")", "null"};
  for (const char* item : third) {
    SCOPED_TRACE(item);
    // The bad item comes last, after two good ones, so anything written before it was reached
    // would show up in the checks below.
    nlohmann::json page = nlohmann::json::array({ok, ok, nlohmann::json::parse(item)});
    // Gives the second good item its own id; otherwise it would merely be a duplicate of the
    // first.
    page[1]["id"] = "a2";
    EXPECT_THAT(record(page, "c1"), FailsAs("activity_unavailable", "The accounting activity record is incomplete."));
    EXPECT_THAT(events(), IsEmpty());
    EXPECT_EQ(count_messages(), 0);
    EXPECT_EQ(stored_cursor("pohoda"), "c0");
  }
}

TEST_F(RoomSyncIntake, CursorLoadsAnswerEmptyWithoutARowAndAPageNeedsTheRoom) {
  // A feed that was never read answers an empty cursor and no error, so a first request needs no
  // special case.
  EXPECT_THAT(load_activity_cursor(*ws_, kRoomId, "pohoda"), Answers(std::string()));
  ASSERT_THAT(record(nlohmann::json::array(), "a b+&"), Succeeds());
  EXPECT_THAT(load_activity_cursor(*ws_, kRoomId, "pohoda"), Answers(std::string("a b+&")));
  EXPECT_THAT(load_activity_cursor(*ws_, kRoomId, "money_s3"), Answers(std::string()));

  const nlohmann::json item = nlohmann::json::parse(R"({"id":"a1","updated_at":"t1"})");
  // Recording needs an existing Room, whereas reading the cursor of the same unknown Room simply
  // answers empty below.
  EXPECT_THAT(record_connector_activity(*ws_, nlohmann::json::array({item}), "no-such-room", "pohoda", "x"),
              FailsWith("sync_room_missing"));
  EXPECT_THAT(load_activity_cursor(*ws_, "no-such-room", "pohoda"), Answers(std::string()));
}

}  // namespace
}  // namespace tesmora::workspace::testing
