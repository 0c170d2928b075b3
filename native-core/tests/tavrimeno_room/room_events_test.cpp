/*
 * Checks how a room event becomes one row in tavrimeno_room_events together with one message in
 * room_messages, and when neither may be written. Events arrive one by one, from a scan of
 * transfers and workflows, or from money failures and connector health. In each case a key that is
 * unique within the room stops repeats. Writing needs the store lock, and the events of one scan
 * stand or fall together. The phone policy sets a flag at recording time, and sharing an event can
 * set it later.
 */
#include "core/sha256.hpp"
#include "workspace/sync_room/room_events.hpp"

#include <nlohmann/json.hpp>

#include "room_fixture.hpp"
#include "tavrimeno/sync_state.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/sync_room/transfer_events.hpp"

namespace tesmora::workspace::testing {
namespace {

class TavrimenoRoomEvents : public TavrimenoRoomTest {
 protected:
  // The base class goes first because the room is set up in the workspace it prepares.
  void SetUp() override {
    TavrimenoRoomTest::SetUp();
    room_ = set_up_room();
  }

  // An empty room means the fixture's own, since a default argument cannot name a non-static
  // member. The detail is given with b before a, which lets a test see the order in which it is
  // stored.
  Result<void> record(std::string_view key, std::string_view connector = "files", std::string_view level = "info",
                      const std::string& room = "") {
    // The recorder works on the lock's connection, so the lock must live until the call returns.
    auto lock = ws_->store().lock();
    if (!lock) return fail(lock.error());
    return record_room_event(lock->connection(), room.empty() ? room_ : room, key, connector, level, "Doc",
                             "Body of " + std::string(key), nlohmann::json{{"b", 1}, {"a", "x"}});
  }

  nlohmann::json events() { return list_room_events(ws_->store(), room_).value(); }
  std::int64_t event_rows() { return count("SELECT count(*) FROM tavrimeno_room_events"); }
  std::int64_t messages() { return count("SELECT count(*) FROM room_messages"); }

  // By default an import that lies inside the scope used by post. The time is fixed because it is
  // part of the event key, and a moving one would make each scan look new.
  static tavrimeno::Transfer transfer(std::string id, std::string status, std::uint32_t attempts = 1) {
    tavrimeno::Transfer t;
    t.id = std::move(id);
    t.workflow_id = "w-money";
    t.company_id = "c-1";
    t.accounting_year = 2026;
    t.direction = "import";
    t.name = "invoice.xml";
    t.format = "money-s3-xml";
    t.status = std::move(status);
    t.detail = "Some detail.";
    t.attempts = attempts;
    t.updated_at = 1'790'000'000;
    return t;
  }

  // Both workflows belong to company c-1 and year 2026 and even share a name; only the id and the
  // importer differ.
  static tavrimeno::SyncState state_with(std::vector<tavrimeno::Transfer> transfers) {
    tavrimeno::Workflow money;
    money.id = "w-money";
    money.name = "Money flow";
    money.company_id = "c-1";
    money.accounting_year = 2026;
    money.importer = "money-s3-xml";
    tavrimeno::Workflow pohoda = money;
    pohoda.id = "w-pohoda";
    pohoda.importer = "pohoda-xml";
    return tavrimeno::SyncState{{money, pohoda}, std::move(transfers)};
  }

  Result<void> post(const tavrimeno::SyncState& state) { return post_transfer_events(*ws_, room_, state, "c-1", 2026); }

  std::string room_;
};

TEST_F(TavrimenoRoomEvents, AKeyIsRecordedOncePerRoom) {
  ASSERT_THAT(record("k1"), Succeeds());
  // The repeat reports success but adds neither a row nor a message.
  ASSERT_THAT(record("k1"), Succeeds());
  EXPECT_EQ(event_rows(), 1);
  EXPECT_EQ(messages(), 1);
  const nlohmann::json listed = events();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["body"], "Body of k1");
  EXPECT_EQ(listed[0]["detail"], (nlohmann::json{{"a", "x"}, {"b", 1}}));
  EXPECT_EQ(listed[0]["id"].get<std::string>().size(), 64u);
  EXPECT_EQ(listed[0]["shared_with_phone"], false);
  // The stored text is compact with sorted keys, although the caller listed b first.
  EXPECT_EQ(text("SELECT detail FROM tavrimeno_room_events"), R"({"a":"x","b":1})");
  // The row names the message that carries the body.
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events e JOIN room_messages m ON m.id=e.message_id "
                  "WHERE m.body=e.body AND m.kind='message'"),
            1);
}

TEST_F(TavrimenoRoomEvents, PolicyDecidesWhichNewEventsThePhoneShows) {
  struct Case {
    const char* policy;
    const char* level;
    int mobile;
  };
  // Levels are matched exactly, so "Error" does not count as an error under the errors policy.
  const Case cases[] = {
      {"off", "error", 0},   {"off", "info", 0},     {"errors", "error", 1}, {"errors", "success", 0},
      {"errors", "info", 0}, {"errors", "Error", 0}, {"all", "info", 1},     {"all", "error", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + "/" + c.level);
    ASSERT_THAT(set_phone_updates(*ws_, c.policy, room_), Succeeds());
    // Each row needs a new key. A repeated one would be skipped as already recorded, and the query
    // would read the flag of an earlier policy.
    const std::string key = "p" + std::to_string(n++);
    ASSERT_THAT(record(key, "files", c.level), Succeeds());
    EXPECT_EQ(count("SELECT mobile FROM tavrimeno_room_events WHERE event_key='" + key + "'"), c.mobile);
  }
  // A later policy leaves recorded events as they were.
  ASSERT_THAT(set_phone_updates(*ws_, "off", room_), Succeeds());
  // The three are errors/error, all/info and all/error, still set after the policy went to off.
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events WHERE mobile=1"), 3);
}

TEST_F(TavrimenoRoomEvents, EachConnectorPostsAsItsPersona) {
  struct Case {
    const char* connector;
    const char* name;
  };
  // The connector is copied into the sender id as given, but the display name needs an exact
  // match. So "money-s3" with a hyphen posts as Files, just like an unknown connector.
  for (const auto& c : {Case{"money_s3", "Money S3"}, Case{"pohoda", "Pohoda"}, Case{"files", "Files"},
                        Case{"money-s3", "Files"}, Case{"other", "Files"}}) {
    SCOPED_TRACE(c.connector);
    ASSERT_THAT(record(std::string("persona-") + c.connector, c.connector), Succeeds());
    EXPECT_EQ(text("SELECT sender_id||'|'||sender_name FROM room_messages ORDER BY sequence DESC LIMIT 1"),
              std::string("tavrimeno:") + c.connector + "|" + c.name);
  }
}

TEST_F(TavrimenoRoomEvents, ARoomWithoutItsRowRecordsNothing) {
  // The room exists in the rooms table but was never set up for sync, which is the state that must
  // be refused.
  exec(ws_->store(),
       "INSERT INTO spaces VALUES('other','Other');"
       "INSERT INTO rooms VALUES('r-other','other','Other','2026-01-01');");
  auto refused = record("k", "files", "info", "r-other");
  ASSERT_THAT(refused, FailsWith("sync_room_missing"));
  // The refusal must not leave a message without its event row.
  EXPECT_EQ(messages(), 0);
  EXPECT_EQ(event_rows(), 0);
  // A key the room has already is still a quiet success.
  exec(ws_->store(),
       "INSERT INTO tavrimeno_room_events VALUES('e1','r-other','k','files','info','D','B','{}','m1',0,'t')");
  // The same room was refused a moment ago, so the check for a known key has to win over the check
  // for a missing sync room.
  EXPECT_THAT(record("k", "files", "info", "r-other"), Succeeds());
  EXPECT_EQ(messages(), 0);
}

TEST_F(TavrimenoRoomEvents, TransferEventsFollowStatusConnectorAndScope) {
  auto retry = transfer("t1", "retry", 2);
  auto exported = transfer("t2", "saved_locally");
  exported.direction = "export";
  auto pohoda = transfer("t3", "imported");
  pohoda.workflow_id = "w-pohoda";
  auto orphan = transfer("t4", "mystery");
  orphan.workflow_id = "w-gone";
  orphan.detail = "";
  auto other_company = transfer("t5", "queued");
  // This transfer and the next differ from the scope in one value each, company or year, which
  // shows that both are compared.
  other_company.company_id = "c-2";
  auto other_year = transfer("t6", "queued");
  other_year.accounting_year = 2025;
  ASSERT_THAT(post(state_with({retry, exported, pohoda, orphan, other_company, other_year})), Succeeds());

  const nlohmann::json listed = events();  // newest first
  ASSERT_EQ(listed.size(), 4u);
  struct Expected {
    const char* connector;
    const char* level;
    const char* body;
  };
  // Newest first means the order t4, t3, t2, t1. Only t1 posts as money_s3: it is an import whose
  // workflow has the money-s3-xml importer. The export t2 uses the same workflow yet posts as
  // files, and so do the pohoda-xml import and the transfer whose workflow is gone. An unknown
  // status falls back to info, and an empty detail leaves the space after the full stop.
  const Expected expected[] = {
      {"files", "info", "invoice.xml: has a new recorded status. "},
      {"files", "success", "invoice.xml: processed by Tavrimeno. Some detail."},
      {"files", "success", "invoice.xml: saved on this machine; accounting import is not confirmed. Some detail."},
      {"money_s3", "error", "invoice.xml: is waiting to retry. Some detail."},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listed[i]["connector"], expected[i].connector);
    EXPECT_EQ(listed[i]["level"], expected[i].level);
    EXPECT_EQ(listed[i]["body"], expected[i].body);
    EXPECT_EQ(listed[i]["document"], "invoice.xml");
  }
  // Values that are not set, here document_id and receipt, appear as null and are not left out.
  EXPECT_EQ(listed[3]["detail"], (nlohmann::json{{"accounting_year", 2026},
                                                 {"attempts", 2},
                                                 {"company_id", "c-1"},
                                                 {"detail", "Some detail."},
                                                 {"direction", "import"},
                                                 {"document_id", nullptr},
                                                 {"format", "money-s3-xml"},
                                                 {"receipt", nullptr},
                                                 {"status", "retry"},
                                                 {"transfer_id", "t1"},
                                                 {"workflow_id", "w-money"}}));
  // The key hashes a JSON array of id, status, attempts, update time and detail, so a change in
  // one of these makes a new event. The lowest rowid belongs to t1, the first transfer posted.
  EXPECT_EQ(text("SELECT event_key FROM tavrimeno_room_events ORDER BY rowid LIMIT 1"),
            "transfer:" + sha256_hex(R"(["t1","retry",2,1790000000,"Some detail."])"));

  // Rescanning the same state adds nothing; one more attempt is a new event.
  ASSERT_THAT(post(state_with({retry, exported})), Succeeds());
  EXPECT_EQ(event_rows(), 4);
  // Going from 2 to 3 attempts changes the key. The document id and receipt are not part of it, so
  // setting them alone would add no event.
  retry.attempts = 3;
  retry.document_id = "doc-1";
  retry.receipt = nlohmann::json{{"run_id", "r1"}};
  ASSERT_THAT(post(state_with({retry})), Succeeds());
  EXPECT_EQ(event_rows(), 5);
  EXPECT_EQ(events()[0]["detail"]["document_id"], "doc-1");
  EXPECT_EQ(events()[0]["detail"]["receipt"], (nlohmann::json{{"run_id", "r1"}}));
}

TEST_F(TavrimenoRoomEvents, WorkflowErrorsAreRecordedPerErrorText) {
  // With no transfers, any event below must come from a workflow.
  auto state = state_with({});
  state.workflows[0].last_error = "Folder missing.";
  // An empty error text counts as no error, and so does the reset optional further down.
  state.workflows[1].last_error = "";
  ASSERT_THAT(post(state), Succeeds());
  ASSERT_THAT(post(state), Succeeds());
  ASSERT_EQ(event_rows(), 1);
  const nlohmann::json event = events()[0];
  EXPECT_EQ(event["body"], "Money flow: Folder missing.");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["document"], "Money flow");
  EXPECT_EQ(event["detail"], (nlohmann::json{{"accounting_year", 2026},
                                             {"company_id", "c-1"},
                                             {"detail", "Folder missing."},
                                             {"workflow_id", "w-money"}}));
  // The key holds the workflow id and a hash of the text, with no time or count. An error that
  // comes back with the same words is therefore not recorded again.
  EXPECT_EQ(text("SELECT event_key FROM tavrimeno_room_events"),
            "workflow:w-money:" + sha256_hex("Folder missing."));
  state.workflows[0].last_error = "Folder missing again.";
  state.workflows[1].last_error.reset();
  ASSERT_THAT(post(state), Succeeds());
  EXPECT_EQ(event_rows(), 2);
  // Another company's workflow errors are not this room's.
  state.workflows[0].company_id = "c-2";
  // New text would give a new key, so only the company scope can keep the count at 2.
  state.workflows[0].last_error = "Elsewhere.";
  ASSERT_THAT(post(state), Succeeds());
  EXPECT_EQ(event_rows(), 2);
}

TEST_F(TavrimenoRoomEvents, AFailingLaterInsertLeavesNoneOfTheCallsEvents) {
  // The body starts with the transfer's name, so the trigger fires for third.xml after two events
  // are already inserted. A temporary trigger is seen only by the connection that created it, so
  // the scan must use that same connection.
  exec(ws_->store(),
       "CREATE TEMP TRIGGER refuse_third BEFORE INSERT ON tavrimeno_room_events "
       "WHEN NEW.body LIKE 'third%' BEGIN SELECT RAISE(ABORT,'refused'); END;");
  auto first = transfer("t1", "queued");
  auto second = transfer("t2", "queued");
  auto third = transfer("t3", "queued");
  third.name = "third.xml";
  EXPECT_THAT(post(state_with({first, second, third})), FailsWith("storage_error"));
  EXPECT_EQ(event_rows(), 0);
  EXPECT_EQ(messages(), 0);
  // The undone call left no keys behind; otherwise these two events would be skipped as known.
  ASSERT_THAT(post(state_with({first, second})), Succeeds());
  EXPECT_EQ(event_rows(), 2);
}

// The recorder's events and the caller's own failure share one
// transaction: an error after recording keeps none of them.
TEST_F(TavrimenoRoomEvents, EventsRecordedInOneTransactionStayOnlyWhenAllSucceeds) {
  // Records two events and then, on request, fails for a reason of its own, so the rollback cannot
  // be put down to a failed insert.
  const auto record_two = [&](bool then_fail) {
    return record_events_in_one_transaction(ws_->store(), [&](RoomEventRecorder& recorder) -> Result<void> {
      for (const char* key : {"k1", "k2"}) {
        // The first failed recording ends the callback, and its error becomes the callback's
        // result.
        if (auto done = recorder.record(room_, key, "files", "info", "Doc", "Body", nlohmann::json::object()); !done) {
          return done;
        }
      }
      if (then_fail) return fail(Error::make("later_step", "A later step failed."));
      return {};
    });
  };
  // The callback's error code comes back unchanged.
  EXPECT_THAT(record_two(/*then_fail=*/true), FailsWith("later_step"));
  EXPECT_EQ(event_rows(), 0);
  EXPECT_EQ(messages(), 0);
  // The same keys are recorded in full this time, which shows that the failed run kept nothing.
  ASSERT_THAT(record_two(/*then_fail=*/false), Succeeds());
  EXPECT_EQ(event_rows(), 2);
  EXPECT_EQ(messages(), 2);
}

TEST_F(TavrimenoRoomEvents, SharingNeedsAnEventOfThisRoom) {
  // The event e-other really exists, but in another room, so looking it up by id alone would
  // wrongly find it.
  exec(ws_->store(),
       "INSERT INTO spaces VALUES('other','Other');"
       "INSERT INTO rooms VALUES('r-other','other','Other','2026-01-01');"
       "INSERT INTO tavrimeno_room_events VALUES('e-other','r-other','k','files','info','D','B','{}','m1',0,'t')");
  ASSERT_THAT(record("mine"), Succeeds());
  const std::string id = events()[0]["id"];
  // A foreign id, an unknown id, a missing member and a null body all get the same refusal, so the
  // answer does not reveal that another room has the event.
  for (const nlohmann::json& data : {nlohmann::json{{"event_id", "e-other"}}, nlohmann::json{{"event_id", "nope"}}, nlohmann::json::object(), nlohmann::json(nullptr)}) {
    SCOPED_TRACE(data.dump());
    auto refused = dispatch("tavrimeno/share-event", data);
    ASSERT_THAT(refused, FailsWith("event_missing"));
    EXPECT_EQ(refused.error().message, "Choose an update from this Room.");
  }
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events WHERE mobile=1"), 0);
  // Sharing an event that is already shared gives the same answer again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(dispatch("tavrimeno/share-event", nlohmann::json{{"event_id", id}}).value(), (nlohmann::json{{"shared", true}}));
  }
  EXPECT_EQ(events()[0]["shared_with_phone"], true);
}

TEST_F(TavrimenoRoomEvents, ListingIsTheNewestHundredWithUnreadableDetailAsNull) {
  // Row 105 repeats a key inside its detail, row 104 is not JSON, and the others hold [1]. The
  // last column is 't' in every row, so it cannot decide which row is newest.
  exec(ws_->store(),
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<105) "
       "INSERT INTO tavrimeno_room_events SELECT 'e'||i,'" + room_ + "','k'||i,'files','info','D','B'||i,"
       "CASE WHEN i=105 THEN '{\"a\":1,\"a\":2}' WHEN i=104 THEN 'not json' ELSE '[1]' END,'m'||i,0,'t' FROM n");
  const nlohmann::json listed = events();
  ASSERT_EQ(listed.size(), 100u);
  EXPECT_EQ(listed[0]["body"], "B105");
  EXPECT_EQ(listed[0]["detail"], nullptr);  // a key given twice
  EXPECT_EQ(listed[1]["detail"], nullptr);
  EXPECT_EQ(listed[2]["detail"], nlohmann::json::array({1}));
  // From B105, a hundred entries reach down to B6, and B5 to B1 are cut off.
  EXPECT_EQ(listed[99]["body"], "B6");
}

TEST_F(TavrimenoRoomEvents, MoneyFailureAndConnectorHealthEvents) {
  const Error error{"import_failed", "The import failed."};
  // Both recorders are called twice with equal arguments, so four calls must leave two events.
  ASSERT_THAT(record_money_failure_event(ws_->store(), room_, "fp", error, "tavrimeno/money/import"), Succeeds());
  ASSERT_THAT(record_money_failure_event(ws_->store(), room_, "fp", error, "tavrimeno/money/import"), Succeeds());
  ASSERT_THAT(record_connector_health_event(ws_->store(), room_, "Agent offline", "pohoda", 2026), Succeeds());
  ASSERT_THAT(record_connector_health_event(ws_->store(), room_, "Agent offline", "pohoda", 2026), Succeeds());
  const nlohmann::json listed = events();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["connector"], "pohoda");
  EXPECT_EQ(listed[0]["document"], "Connection");
  EXPECT_EQ(listed[0]["body"], "Agent offline");
  EXPECT_EQ(listed[0]["detail"], (nlohmann::json{{"accounting_year", 2026}, {"source", "Tavrimeno connector health"}}));
  EXPECT_EQ(listed[1]["detail"], (nlohmann::json{{"action", "tavrimeno/money/import"}, {"code", "import_failed"}}));
  // The money key is the caller's fingerprint behind a prefix. The health key joins the connector
  // and a hash of the text; the accounting year is stored in the detail but is not part of the
  // key.
  EXPECT_EQ(text("SELECT group_concat(event_key,' ') FROM (SELECT event_key FROM tavrimeno_room_events ORDER BY rowid)"),
            "money-error:fp health:pohoda:" + sha256_hex("Agent offline"));
}

TEST_F(TavrimenoRoomEvents, APoisonedStoreLockRefusesEveryRecorder) {
  // The exception leaves the block while the lock is held, and unwinding through the holder is
  // what poisons the store.
  EXPECT_THROW(
      {
        auto lock = ws_->store().lock();
        ASSERT_TRUE(lock.has_value());
        throw std::runtime_error("holder failed half-way");
      },
      std::runtime_error);
  // From here on the lock is refused to readers as well as writers, so even listing events fails.
  EXPECT_THAT(post(state_with({transfer("t1", "queued")})), FailsWith("store_locked"));
  EXPECT_THAT(record_money_failure_event(ws_->store(), room_, "fp", Error{"c", "m"}, "a"), FailsWith("store_locked"));
  EXPECT_THAT(list_room_events(ws_->store(), room_), FailsWith("store_locked"));
}

}  // namespace
}  // namespace tesmora::workspace::testing
