/*
 * Drives requests under tavrimeno/ through the stages a workspace passes (signed out, signed in,
 * sync room created, company bound) and pins which refusal each stage gives. The tests share the
 * fixture's one workspace and move it forward step by step, so the order of the dispatches is part
 * of what is checked. A sync store held open by the test stands for a second operation on the same
 * account. The money test follows a refused action into the events table, the state answer and the
 * room's messages. The last test goes around the dispatcher to pass a data folder of its own.
 */
#include "core/sha256.hpp"
#include "workspace/tavrimeno_room/tavrimeno_actions.hpp"

#include <nlohmann/json.hpp>

#include "room_fixture.hpp"
#include "tavrimeno/sync_store.hpp"

namespace tesmora::workspace::testing {
namespace {

// The order of refusals is sign-in, room, company binding, store, and the path itself comes last.
// A caller with a misspelt path therefore learns about the missing step first, and sees
// sync_action once the other conditions hold.
TEST_F(TavrimenoRoomTest, AnUnknownPathAnswersTheFirstMissingPrecondition) {
  // The last two are near misses of real paths, one by a trailing slash and one by a capital
  // letter, so paths have to match exactly.
  const char* unknown[] = {"tavrimeno/nothing", "tavrimeno/state/", "tavrimeno/files/State"};
  const auto expect_all = [&](const char* code) {
    for (const char* path : unknown) {
      SCOPED_TRACE(path);
      EXPECT_THAT(dispatch(path), FailsWith(code));
    }
  };
  expect_all("not_signed_in");
  sign_in();
  expect_all("sync_room_missing");
  set_up_room();
  expect_all("sync_company_required");
  ASSERT_THAT(dispatch("tavrimeno/bind", nlohmann::json{{"company_id", kCompanyId}, {"accounting_year", 2026}}), Succeeds());
  {
    // Another operation holds the account's sync store.
    auto held = tavrimeno::open_sync_store(ws_->data_dir(), kSandboxAccount);
    // The held store has to live until the end of this block; its release is what lets the next
    // round get past sync_busy.
    ASSERT_TRUE(held.has_value());
    expect_all("sync_busy");
    EXPECT_THAT(dispatch("tavrimeno/files/state"), FailsWith("sync_busy"));
    EXPECT_THAT(dispatch("tavrimeno/state"), FailsWith("sync_busy"));
  }
  expect_all("sync_action");
  EXPECT_EQ(dispatch("tavrimeno/nothing").error().message, "Choose an available Tavrimeno sync action.");
  // The store is closed again after the refusal.
  EXPECT_THAT(dispatch("tavrimeno/state"), Succeeds());
}

TEST_F(TavrimenoRoomTest, PathsHandedOnNeedWhatTheirPhaseNeeds) {
  struct Case {
    const char* path;
    const char* no_room;    // signed out, no sync room
    const char* with_room;  // signed out, sync room created
    const char* bound;      // signed in, room bound; the handlers' own answers (nullptr: succeeds)
  };
  // Rows with sync_room_missing first need the room but no sign-in; rows with not_signed_in twice
  // need the account even when the room exists. The foldersX row names no real action, yet it is
  // answered by the money code while signed out, as folders/save is and preview is not.
  const Case cases[] = {
      {"tavrimeno/pohoda/local/add", "sync_room_missing", "pohoda_folder_required", "pohoda_folder_required"},
      {"tavrimeno/pohoda/mserver/check", "sync_room_missing", "pohoda_address", "pohoda_address"},
      {"tavrimeno/money/folders/save", "sync_room_missing", "folder_required", "folder_required"},
      {"tavrimeno/money/foldersX", "sync_room_missing", "money_action", "money_action"},
      {"tavrimeno/conversation/ftp", "sync_room_missing", "invalid_connection", "invalid_connection"},
      {"tavrimeno/pohoda/watch/start", "not_signed_in", "not_signed_in", "pohoda_company"},
      {"tavrimeno/connectors", "not_signed_in", "not_signed_in", nullptr},
      {"tavrimeno/money/preview", "not_signed_in", "not_signed_in", "invalid_file"},
      {"tavrimeno/files/tick", "not_signed_in", "not_signed_in", nullptr},
      {"tavrimeno/share-event", "sync_room_missing", "event_missing", "event_missing"},
  };
  // The member argument is a pointer to one of the code columns, so one loop serves the three
  // stages.
  const auto check = [&](const char* stage, auto member) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(stage) + " " + c.path);
      if (const char* code = c.*member) {
        EXPECT_THAT(dispatch(c.path, nlohmann::json::object()), FailsWith(code));
      } else {
        EXPECT_THAT(dispatch(c.path, nlohmann::json::object()), Succeeds());
      }
    }
  };
  check("no room", &Case::no_room);
  set_up_room();
  check("with room", &Case::with_room);
  // Binding needs the service, so the sign-in has to come between the second stage and the third.
  ASSERT_THAT(dispatch("tavrimeno/bind", nlohmann::json{{"company_id", kCompanyId}, {"accounting_year", 2026}}),
              FailsWith("not_signed_in"));
  sign_in();
  ASSERT_THAT(dispatch("tavrimeno/bind", nlohmann::json{{"company_id", kCompanyId}, {"accounting_year", 2026}}), Succeeds());
  check("bound", &Case::bound);
  // The watch start checked the room's company at the service first.
  EXPECT_THAT(fake_.call_lines(), ::testing::Contains(std::string("GET /companies/") + kCompanyId));
}

// The same request sent twice fails twice but leaves one event, because the event key is built
// from the request and its error code.
TEST_F(TavrimenoRoomTest, AFailedMoneyActionIsRecordedOncePerRequestAndCode) {
  const std::string room = bound_room();
  const nlohmann::json data{{"operation_id", "op-1234567890abcdef"}, {"file_id", "f-1"}};
  for (int i = 0; i < 2; ++i) {
    auto reply = dispatch("tavrimeno/money/import", data);
    ASSERT_THAT(reply, FailsWith("invalid_file"));
    EXPECT_EQ(reply.error().message, "This Room file was not found.");
  }
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events"), 1);
  auto state = dispatch("tavrimeno/state");
  ASSERT_THAT(state, Succeeds());
  ASSERT_EQ((*state)["events"].size(), 1u);
  const nlohmann::json& event = (*state)["events"][0];
  EXPECT_EQ(event["connector"], "money_s3");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["document"], "Transfer");
  EXPECT_EQ(event["body"], "This Room file was not found.");
  EXPECT_EQ(event["detail"], (nlohmann::json{{"action", "tavrimeno/money/import"}, {"code", "invalid_file"}}));
  // The hash covers a JSON array of path, operation id, file id, an empty slot and the code. Both
  // passes of the loop give the same array, hence the count of 1 above.
  EXPECT_EQ(text("SELECT event_key FROM tavrimeno_room_events"),
            "money-error:" + sha256_hex(R"(["tavrimeno/money/import","op-1234567890abcdef","f-1",null,"invalid_file"])"));

  // Another request is another event.
  ASSERT_THAT(dispatch("tavrimeno/money/import", nlohmann::json{{"operation_id", "op-2"}}), FailsWith("operation_required"));
  // op-2 carries no file id and fails with a different code, so its key differs. The message count
  // shows that an event also puts one message into the room.
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM room_messages WHERE sender_id='tavrimeno:money_s3'"), 2);
}

TEST_F(TavrimenoRoomTest, TheSyncStoreIsOpenedBelowTheFolderTheCallerNames) {
  bound_room();
  const auto desktop_data = dir_.path() / "desktop-data";
  auto held = tavrimeno::open_sync_store(desktop_data, kSandboxAccount);
  ASSERT_TRUE(held.has_value());
  // The dispatcher's store lives in the workspace folder: free.
  EXPECT_THAT(dispatch("tavrimeno/nothing"), FailsWith("sync_action"));
  // The same request on the desktop's folder meets the held store.
  std::unique_lock lock(ws_->connection_lock());
  // Here the test takes the connection lock itself, since connection_locked() is handed the lock
  // that guards the connection.
  EXPECT_THAT(handle_tavrimeno_action(ws_, desktop_data, "tavrimeno/nothing", ws_->connection_locked(lock),
                                      nlohmann::json::object()),
              FailsWith("sync_busy"));
}

}  // namespace
}  // namespace tesmora::workspace::testing
