/*
 * Exercises the sync room from creation to use: set-up, binding to a company and year, the state
 * answer, phone update policy and granting the room to a phone. Requests go through the
 * dispatcher, and the results are read back from the state answer, the saved room settings or the
 * rows themselves. A binding joins company, year and account, and once saved it can be repeated
 * but not changed. Several tests send requests too early on purpose, to fix the order in which
 * conditions are checked.
 */
#include "workspace/sync_room/sync_room.hpp"

#include <nlohmann/json.hpp>

#include "room_fixture.hpp"
#include "tavrimeno/sync_store.hpp"

namespace tesmora::workspace::testing {
namespace {

using ::testing::HasSubstr;

// A second set-up answers the first room's id and adds no row to either table, and the binding
// made in between survives it.
TEST_F(TavrimenoRoomTest, StateNeedsTheRoomAndSetupKeepsOneRoomAndItsBinding) {
  auto before = dispatch("tavrimeno/state");
  ASSERT_THAT(before, FailsWith("sync_room_missing"));
  EXPECT_EQ(before.error().message, "Create the Tavrimeno sync Room first.");

  const std::string room = bound_room();
  auto again = dispatch("tavrimeno/setup");
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(*again, (nlohmann::json{{"room_id", room}, {"space_id", "tavrimeno-sync"}}));
  EXPECT_EQ(room.size(), 64u);
  EXPECT_EQ(count("SELECT count(*) FROM rooms WHERE space_id='tavrimeno-sync'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_rooms"), 1);
  auto settings = read_room_settings(*ws_, room);
  ASSERT_THAT(settings, Succeeds());
  EXPECT_EQ((*settings)["company_id"], kCompanyId);
  // The scope ties the room to the account that bound it, environment included; the sandbox and
  // production test below depends on that.
  EXPECT_EQ((*settings)["scope"], tavrimeno::account_scope_key(kSandboxAccount));
}

TEST_F(TavrimenoRoomTest, StateSignedOutIsAnAnswerNotAnError) {
  const std::string room = set_up_room();
  auto state = dispatch("tavrimeno/state");
  ASSERT_THAT(state, Succeeds());
  // The whole answer is compared, so a key that is added, dropped or renamed fails here. With
  // nobody signed in the report is null and account_matches is false, but the request still
  // succeeds.
  const nlohmann::json expected{
      {"account_matches", false},
      {"config", {{"accounting_year", 2026}, {"company_id", ""}, {"phone_updates", "off"}}},
      {"events", nlohmann::json::array()},
      {"execution",
       {{"files", "Selected folders on this machine"},
        {"money_s3", "Laptop folder \u00b7 Money S3 XML exchange \u00b7 no device pairing"},
        {"pohoda", "Local XML workspace; optional Windows helper"}}},
      {"pohoda_local",
       {{"batches", nlohmann::json::array()},
        {"cloud_required", false},
        {"configured", false},
        {"execution", "manual_xml"},
        {"platform", "windows"},
        {"suggested_root", (ws_->data_dir() / "pohoda-local").string()},
        {"summary", {{"attention", 0}, {"ok", 0}, {"total", 0}, {"waiting", 0}}}}},
      {"report", nullptr},
      {"room_id", room},
      {"sync", {{"transfers", nlohmann::json::array()}, {"workflows", nlohmann::json::array()}}}};
  EXPECT_EQ(*state, expected);
}

// The account's store may hold workflows of several years, while the room shows those of its own
// binding.
TEST_F(TavrimenoRoomTest, StateShowsOnlyTheBoundCompanyAndYearOfTheAccountsSync) {
  bound_room();
  {
    // Two workflows of the account: the room's company in 2026, and 2025.
    auto store = tavrimeno::open_sync_store(ws_->data_dir(), kSandboxAccount);
    ASSERT_TRUE(store.has_value());
    tavrimeno::Workflow ours;
    ours.id = "w-ours";
    ours.name = "Ours";
    ours.company_id = kCompanyId;
    ours.accounting_year = 2026;
    tavrimeno::Workflow older = ours;
    // The copy differs from ours in id and year alone, so the year must be the reason it is left
    // out.
    older.id = "w-2025";
    older.accounting_year = 2025;
    // The foreign workflow stands first, so an answer that merely took the first entry would fail.
    store->state.workflows = {older, ours};
    // The store is closed at the end of this block. If it stayed open, the state request below
    // would answer sync_busy.
    ASSERT_TRUE(tavrimeno::save_sync_store(*store).has_value());
  }
  auto state = dispatch("tavrimeno/state");
  ASSERT_THAT(state, Succeeds());
  EXPECT_EQ((*state)["account_matches"], true);
  ASSERT_EQ((*state)["sync"]["workflows"].size(), 1u);
  EXPECT_EQ((*state)["sync"]["workflows"][0]["id"], "w-ours");
  EXPECT_EQ((*state)["report"]["profile"]["user_id"], "u-1");
  EXPECT_EQ((*state)["report"]["version"], "");
  // The scope is kept in the room settings but is left out of the config given to the page.
  EXPECT_FALSE((*state)["config"].contains("scope"));

  // The store was released again: a second state opens it once more.
  EXPECT_THAT(dispatch("tavrimeno/state"), Succeeds());
}

// The cases run in order against one room. The refused ones come first, then 2200 is bound, and
// the rows after it meet that binding.
TEST_F(TavrimenoRoomTest, BindChecksTheYearTheCompanyAndTheExistingBinding) {
  sign_in();
  set_up_room();
  // B is inactive and must be refused like a company that is not listed. C is active, so its later
  // refusal can come from the existing binding and not from company access.
  fake_.configure_sync([](auto& sync) {
    sync.companies = std::string(R"([{"id":")") + kCompanyId + R"(","name":"A","is_active":true},)" +
                     R"({"id":"11111111-2222-3333-4444-555555555555","name":"B","is_active":false},)" +
                     R"({"id":"99999999-2222-3333-4444-555555555555","name":"C","is_active":true}])";
  });
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;  // nullptr: saved
  };
  // The year has to be a JSON integer: 2026.0 is refused although its value is whole. 1999 and
  // 2201 fall outside the range and 2200 is its last year. That 2200 can still be bound shows the
  // refusals before it saved nothing.
  const Case cases[] = {
      {"year as text", {{"company_id", kCompanyId}, {"accounting_year", "2026"}}, "invalid_year"},
      {"fraction", {{"company_id", kCompanyId}, {"accounting_year", 2026.5}}, "invalid_year"},
      {"whole float", {{"company_id", kCompanyId}, {"accounting_year", 2026.0}}, "invalid_year"},
      {"below range", {{"company_id", kCompanyId}, {"accounting_year", 1999}}, "invalid_year"},
      {"above range", {{"company_id", kCompanyId}, {"accounting_year", 2201}}, "invalid_year"},
      {"negative", {{"company_id", kCompanyId}, {"accounting_year", -2026}}, "invalid_year"},
      {"no year", {{"company_id", kCompanyId}}, "invalid_year"},
      {"inactive company", {{"company_id", "11111111-2222-3333-4444-555555555555"}, {"accounting_year", 2026}},
       "company_access"},
      {"company not listed", {{"company_id", "00000000-0000-0000-0000-000000000000"}, {"accounting_year", 2026}},
       "company_access"},
      {"last year of the range", {{"company_id", kCompanyId}, {"accounting_year", 2200}}, nullptr},
      {"same binding again", {{"company_id", kCompanyId}, {"accounting_year", 2200}}, nullptr},
      {"another year", {{"company_id", kCompanyId}, {"accounting_year", 2026}}, "sync_scope_immutable"},
      {"another company", {{"company_id", "99999999-2222-3333-4444-555555555555"}, {"accounting_year", 2200}},
       "sync_scope_immutable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto bound = dispatch("tavrimeno/bind", c.data);
    if (c.code) {
      EXPECT_THAT(bound, FailsWith(c.code));
    } else {
      ASSERT_THAT(bound, Succeeds());
      EXPECT_EQ(*bound, (nlohmann::json{{"saved", true}}));
    }
  }
  // The room is bound by now, yet year 1 gets the message about the year, so the year is checked
  // before the binding.
  EXPECT_EQ(dispatch("tavrimeno/bind", nlohmann::json{{"company_id", kCompanyId}, {"accounting_year", 1}}).error().message,
            "Choose an accounting year.");
  EXPECT_EQ(dispatch("tavrimeno/bind", nlohmann::json{{"company_id", "99999999-2222-3333-4444-555555555555"},
                                                      {"accounting_year", 2200}})
                .error()
                .message,
            "This Room is already bound to another company, account or year. Keep its history separate.");
  auto state = dispatch("tavrimeno/state");
  ASSERT_THAT(state, Succeeds());
  // The refused attempts with 2026 and with company C left the first binding in place.
  EXPECT_EQ((*state)["config"]["accounting_year"], 2200);
  EXPECT_EQ((*state)["config"]["company_id"], kCompanyId);
}

// Signing in to production changes the account context, so the saved scope no longer matches
// although the room and its binding are still there.
TEST_F(TavrimenoRoomTest, BindingOfTheSandboxIsNotTheProductionAccountsRoom) {
  bound_room();
  EXPECT_THAT(dispatch("tavrimeno/open-setup", nlohmann::json{{"connection", "pohoda"}}), Succeeds());
  sign_in("production");
  auto other = dispatch("tavrimeno/open-setup", nlohmann::json{{"connection", "pohoda"}});
  // To this account the room looks unbound: the code is the one given before a company was chosen.
  EXPECT_THAT(other, FailsWith("sync_company_required"));
  auto state = dispatch("tavrimeno/state");
  ASSERT_THAT(state, Succeeds());
  // The state is still answered for the other account; the mismatch shows up as a flag, not as an
  // error.
  EXPECT_EQ((*state)["account_matches"], false);
  // Another account cannot take the bound room over.
  EXPECT_THAT(dispatch("tavrimeno/bind", nlohmann::json{{"company_id", kCompanyId}, {"accounting_year", 2026}}),
              FailsWith("sync_scope_immutable"));
}

// Without a room, a valid policy and a bogus one get the same refusal, which proves that the room
// is checked first.
TEST_F(TavrimenoRoomTest, NotificationsCheckTheRoomThenThePolicy) {
  EXPECT_THAT(dispatch("tavrimeno/notifications", nlohmann::json{{"policy", "all"}}), FailsWith("sync_room_missing"));
  EXPECT_THAT(dispatch("tavrimeno/notifications", nlohmann::json{{"policy", "bogus"}}), FailsWith("sync_room_missing"));
  set_up_room();
  // The policy is compared exactly: "Errors" fails where "errors" passes, and an empty text, a
  // number and an unknown word are refused alike.
  for (const nlohmann::json& policy : {nlohmann::json("Errors"), nlohmann::json(""), nlohmann::json(1), nlohmann::json("none")}) {
    SCOPED_TRACE(policy.dump());
    auto refused = dispatch("tavrimeno/notifications", nlohmann::json{{"policy", policy}});
    ASSERT_THAT(refused, FailsWith("invalid_policy"));
    EXPECT_EQ(refused.error().message, "Choose no updates, errors only, or all updates.");
  }
  for (const char* policy : {"errors", "all", "off"}) {
    auto saved = dispatch("tavrimeno/notifications", nlohmann::json{{"policy", policy}});
    ASSERT_THAT(saved, Succeeds());
    EXPECT_EQ(*saved, (nlohmann::json{{"affects", "Future connector updates; copies already received stay on the phone."},
                                      {"saved", true}}));
    // Reading the policy back through the state shows that it was stored, not merely acknowledged.
    EXPECT_EQ(dispatch("tavrimeno/state").value()["config"]["phone_updates"], policy);
  }
}

// The second grant succeeds like the first but must not add the space again: the list goes from
// one entry to two and stays there.
TEST_F(TavrimenoRoomTest, GrantingTheRoomToAPhoneAddsItsSpaceOnce) {
  EXPECT_THAT(dispatch("tavrimeno/phone", nlohmann::json{{"device_id", "d1"}}), FailsWith("sync_room_missing"));
  set_up_room();
  // The values follow the table's column order. The fourth is the list of spaces as JSON text, and
  // the last is the revoked mark, 0 for an approved phone.
  exec(ws_->store(), "INSERT INTO devices VALUES('d1','Phone','h1','[\"personal\"]','2026-01-01',0)");
  for (int i = 0; i < 2; ++i) {
    auto granted = dispatch("tavrimeno/phone", nlohmann::json{{"device_id", "d1"}});
    ASSERT_THAT(granted, Succeeds());
    EXPECT_EQ(*granted, (nlohmann::json{{"approved", true}}));
  }
  EXPECT_EQ(text("SELECT spaces FROM devices WHERE id='d1'"), R"(["personal","tavrimeno-sync"])");
}

// A revoked phone and an unknown one get the same code. A spaces value that is not a list of texts
// is refused instead of being replaced.
TEST_F(TavrimenoRoomTest, GrantingRefusesRevokedUnknownAndUnreadablePhones) {
  set_up_room();
  // d2 is revoked, d3 holds an object, d4 is cut-off JSON, and d5 is a list with a number among
  // the texts.
  exec(ws_->store(),
       "INSERT INTO devices VALUES('d2','Old','h2','[]','2026-01-01',1);"
       "INSERT INTO devices VALUES('d3','Odd','h3','{\"a\":1}','2026-01-01',0);"
       "INSERT INTO devices VALUES('d4','Broken','h4','[\"x\"','2026-01-01',0);"
       "INSERT INTO devices VALUES('d5','Mixed','h5','[\"x\",2]','2026-01-01',0);");
  struct Case {
    const char* device;
    const char* code;
  };
  for (const Case& c : {Case{"d2", "device_missing"}, Case{"nobody", "device_missing"}, Case{"d3", "invalid_data"},
                        Case{"d4", "invalid_data"}, Case{"d5", "invalid_data"}}) {
    SCOPED_TRACE(c.device);
    EXPECT_THAT(dispatch("tavrimeno/phone", nlohmann::json{{"device_id", c.device}}), FailsWith(c.code));
  }
  EXPECT_EQ(dispatch("tavrimeno/phone", nlohmann::json{{"device_id", "d2"}}).error().message,
            "Choose a currently approved phone.");
  // No refusal wrote to a row, so the unreadable values stay as they were.
  EXPECT_EQ(count("SELECT count(*) FROM devices WHERE spaces LIKE '%tavrimeno-sync%'"), 0);
}

}  // namespace
}  // namespace tesmora::workspace::testing
