// The accounting-activity pass against the fake service, with the room's
// operations recorded by the double.
#include "activity_sync/activity_fixture.hpp"

namespace tesmora::workspace::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Answer = tesmora::testing::TavrimenoFake::Answer;

// Drives the accounting-activity pass against a fake HTTP service and checks both of its sides:
// the requests sent, read through targets(), and the claim, load and record calls that the room
// double logs in order. A test prepares replies with answer() or configure_sync, runs one
// connector or the whole pass, then looks at the calls and the stored cursors. The cursors in
// room_ carry over from one pass to the next, so the tests that loop over cases set them again
// before each run.
class ActivityPagingTest : public ActivitySyncTest {
 protected:
  void SetUp() override {
    ActivitySyncTest::SetUp();
    sign_in();
    add_sync_room();
  }

  // One connector's paging, the connection locked.
  Result<void> connector(std::string_view name, std::string_view kind) {
    // The lock stays held until the sync returns, because the connection is lent out under it.
    // This path goes straight to one connector and makes no claim, so the room's log starts with
    // "load".
    std::unique_lock lock(ws_->connection_lock());
    return sync_connector_activity(*ws_, {kRoomId, kCompanyId, 2026}, name, kind, ws_->connection_locked(lock),
                                   *room_);
  }

  // Runs the whole check: the claim first, then pohoda, then money-s3, which is the order the
  // expected call lists rely on.
  Result<void> activity() {
    std::unique_lock lock(ws_->connection_lock());
    return sync_accounting_activity(*ws_, ws_->connection_locked(lock), *room_);
  }

  // Takes the hyphenated form used in URLs, "money-s3". The room keys the same connector's cursor
  // with an underscore, "money_s3", so the two spellings can't be swapped.
  static std::string activity_path(const std::string& kind) {
    return company_path("/apps/accounting/" + kind + "/activity");
  }
  // Every page of `kind` answers `body`.
  void answer(const std::string& kind, std::string body) { fake_.set_answer("GET", activity_path(kind), {.body = body}); }

  // The targets (path and query as sent) of the activity requests.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& call : fake_.calls()) {
      if (call.path.ends_with("/activity")) out.push_back(call.target);
    }
    return out;
  }

  static std::vector<std::string> items(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(R"({"id":"a)" + std::to_string(i) + R"("})");
    return out;
  }
};

TEST_F(ActivityPagingTest, RequestBytes) {
  // The cursor holds characters that would break a raw query. A space becomes "+", so a real plus
  // must become %2B, "&" would otherwise start a new parameter, and the two UTF-8 bytes c3 a9 are
  // escaped one by one.
  room_->cursors["money_s3"] = "a b+&/\xc3\xa9";
  ASSERT_THAT(activity(), Succeeds());
  // pohoda has no stored cursor, so its first request carries no cursor parameter at all rather
  // than an empty one.
  const std::string query = "?accounting_year=2026&limit=100";
  EXPECT_THAT(targets(), ElementsAre(activity_path("pohoda") + query,
                                     activity_path("money-s3") + query + "&cursor=a+b%2B%26%2F%C3%A9"));
  for (const auto& call : fake_.calls()) {
    EXPECT_EQ(call.method, "GET");
    EXPECT_EQ(call.body, "");
    EXPECT_EQ(call.authorization.rfind("Bearer at-", 0), 0u);
  }
}

TEST(ActivityRequestPath, CompanyIdStaysOneSegment) {
  struct Case {
    const char* company;
    const char* path;  // nullptr: refused
  };
  // The second case shows why dots and slashes are escaped: "../../auth/me?x=" must stay one
  // segment below /companies/ and not climb out of it. "." and ".." are refused outright, since
  // URL parsers treat them as path steps even when they are escaped. A space is %20 here, but "+"
  // in the query.
  const Case cases[] = {
      {"c-1", "/companies/c-1/apps/accounting/pohoda/activity?accounting_year=2025&limit=100"},
      {"../../auth/me?x=", "/companies/%2E%2E%2F%2E%2E%2Fauth%2Fme%3Fx%3D/apps/accounting/pohoda/activity"
                           "?accounting_year=2025&limit=100"},
      {"a b#c", "/companies/a%20b%23c/apps/accounting/pohoda/activity?accounting_year=2025&limit=100"},
      {"..", nullptr},
      {".", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.company);
    auto path = activity_request_path(c.company, "pohoda", 2025, "");
    if (!c.path) {
      EXPECT_THAT(path, FailsWith("invalid_url"));
      continue;
    }
    ASSERT_THAT(path, Succeeds());
    EXPECT_EQ(*path, c.path);
  }
}

TEST_F(ActivityPagingTest, FivePagesPerCheckAndTheSixthAtTheNextClaimedCheck) {
  // 650 items at 100 per page make seven pages. The first check reads the pages at 0, 100, 200,
  // 300 and 400 and leaves 500 stored; the next one reads those at 500 and 600.
  fake_.configure_sync([](auto& sync) { sync.activity["pohoda"] = items(650); });
  ASSERT_THAT(activity(), Succeeds());
  const std::string query = activity_path("pohoda") + "?accounting_year=2026&limit=100";
  EXPECT_THAT(targets(), ElementsAre(query, query + "&cursor=100", query + "&cursor=200", query + "&cursor=300",
                                     query + "&cursor=400", activity_path("money-s3") + "?accounting_year=2026&limit=100"));
  EXPECT_EQ(room_->cursors["pohoda"], "500");

  // A check that is not claimed (the last is under 30 s old) reads nothing.
  fake_.clear_log();
  room_->claim_answer = false;
  ASSERT_THAT(activity(), Succeeds());
  EXPECT_THAT(fake_.calls(), IsEmpty());

  room_->claim_answer = true;
  // Empties the call log but keeps the cursors: the next request still has to start from 500.
  room_->clear();
  ASSERT_THAT(activity(), Succeeds());
  EXPECT_THAT(targets(), ElementsAre(query + "&cursor=500", query + "&cursor=600",
                                     activity_path("money-s3") + "?accounting_year=2026&limit=100"));
  // The number in brackets is the item count and the text after it is the stored cursor. The last
  // page brings 50 items and no further cursor, so 600 stays. money_s3 has no cursor yet, hence
  // the trailing space.
  EXPECT_THAT(room_->calls(), ElementsAre("claim room-1", "load pohoda", "record pohoda [100] 600",
                                          "record pohoda [50] 600", "load money_s3", "record money_s3 [0] "));
}

TEST_F(ActivityPagingTest, PagingGoesOnOnlyForHasMoreTrueAndAMovedCursor) {
  struct Case {
    const char* why;
    std::string body;
    std::vector<std::string> records;
  };
  // Every page gives the same reply, so only the stop rules end the loop. In the last case c0
  // moves to n1 and a second page is read; that page answers n1 again, which is no move, so paging
  // ends after two records. A missing or non-text next_cursor keeps c0.
  const Case cases[] = {
      {"has_more as text", R"({"items":[],"next_cursor":"n1","has_more":"true"})", {"record pohoda [0] n1"}},
      {"has_more as number", R"({"items":[],"next_cursor":"n1","has_more":1})", {"record pohoda [0] n1"}},
      {"no next_cursor", R"({"items":[],"has_more":true})", {"record pohoda [0] c0"}},
      {"next_cursor not a text", R"({"items":[],"next_cursor":7,"has_more":true})", {"record pohoda [0] c0"}},
      {"next_cursor unchanged", R"({"items":[{}],"next_cursor":"c0","has_more":true})", {"record pohoda [1] c0"}},
      {"cursor moves once, then stays", R"({"items":[],"next_cursor":"n1","has_more":true})",
       {"record pohoda [0] n1", "record pohoda [0] n1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    room_->clear();
    // The case before may have left n1 stored, and then a reply with n1 would count as unchanged
    // and give one record too few.
    room_->cursors = {{"pohoda", "c0"}};
    answer("pohoda", c.body);
    ASSERT_THAT(activity(), Succeeds());
    std::vector<std::string> records;
    for (const auto& call : room_->calls()) {
      if (call.starts_with("record pohoda")) records.push_back(call);
    }
    EXPECT_EQ(records, c.records);
  }
}

TEST_F(ActivityPagingTest, CursorOf180BytesIsStoredAnd181RecordsNothing) {
  const std::string longest(180, 'x');
  answer("pohoda", R"({"items":[{}],"next_cursor":")" + longest + R"("})");
  ASSERT_THAT(connector("pohoda", "pohoda"), Succeeds());
  EXPECT_EQ(room_->cursors["pohoda"], longest);

  room_->clear();
  room_->cursors = {{"pohoda", "c0"}};
  // The added "y" makes 181 bytes. The cursor is checked before anything is recorded, so the
  // page's item isn't stored either and c0 still points at this page.
  answer("pohoda", R"({"items":[{}],"next_cursor":")" + longest + R"(y","has_more":true})");
  auto ended = connector("pohoda", "pohoda");
  ASSERT_THAT(ended, FailsWith("activity_unavailable"));
  EXPECT_EQ(ended.error().message, "The accounting activity cursor is invalid.");
  EXPECT_THAT(room_->calls(), ElementsAre("load pohoda"));
  EXPECT_EQ(room_->cursors["pohoda"], "c0");
}

TEST_F(ActivityPagingTest, BadPageOrFailedRecordStopsOnlyThatConnector) {
  struct Case {
    const char* why;
    std::string body;
    bool record_fails;
    const char* message;
  };
  const char* not_a_page = "This Tavrimeno server did not return an accounting activity page.";
  const Case cases[] = {
      {"no items", R"({"next_cursor":"n1","has_more":true})", false, not_a_page},
      {"items not an array", R"({"items":{},"next_cursor":"n1"})", false, not_a_page},
      {"reply not an object", R"([])", false, not_a_page},
      {"the room refuses the page", R"({"items":[{}],"next_cursor":"n1","has_more":true})", true,
       "The accounting activity record is incomplete."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    room_->clear();
    room_->cursors = {{"pohoda", "c0"}, {"money_s3", "m0"}};
    room_->failing_records.clear();
    if (c.record_fails) room_->failing_records.insert("pohoda");
    answer("pohoda", c.body);
    fake_.clear_log();

    auto ended = connector("pohoda", "pohoda");
    ASSERT_THAT(ended, FailsWith("activity_unavailable"));
    EXPECT_EQ(ended.error().message, c.message);
    EXPECT_EQ(room_->cursors["pohoda"], "c0");
    // Two of these bodies say has_more is true, yet one request is all that goes out: a failed
    // page or record ends the paging at once, with the cursor still before that page.
    EXPECT_EQ(targets().size(), 1u);

    // Within a whole check the other connector still runs.
    room_->clear();
    // The whole check succeeds even though pohoda fails in it; its error doesn't reach the caller.
    ASSERT_THAT(activity(), Succeeds());
    EXPECT_EQ(room_->calls().back(), "record money_s3 [0] m0");
    EXPECT_EQ(room_->cursors["pohoda"], "c0");
  }
}

TEST_F(ActivityPagingTest, FailedSessionRefreshAfterTheClaimSendsNoRequest) {
  fake_.configure([](auto& scenario) {
    scenario.expires_in = 20;  // inside the 30 s margin: every check refreshes
  });
  // The short lifetime applies to sessions issued from now on, so the test signs in again. The 401
  // for refreshes is set only afterwards, so that it meets the check and not this sign-in.
  sign_in();
  fake_.configure([](auto& scenario) { scenario.refresh_status = 401; });
  EXPECT_FALSE(activity().has_value());
  EXPECT_THAT(room_->calls(), ElementsAre("claim room-1"));
  EXPECT_THAT(targets(), IsEmpty());
}

TEST_F(ActivityPagingTest, RoomLayersChooseTheSyncStoreAndTheConnectors) {
  // With pohoda as the one layer, the cycle neither creates the sync store's file nor posts to the
  // room, and money-s3 is left out.
  ws_->set_room_layers({"pohoda"});
  ASSERT_THAT(cycle(), Succeeds());
  EXPECT_FALSE(std::filesystem::exists(sync_json_path()));
  EXPECT_THAT(room_->calls(), ElementsAre("claim room-1", "load pohoda", "record pohoda [0] "));
  EXPECT_THAT(targets(), ElementsAre(activity_path("pohoda") + "?accounting_year=2026&limit=100"));
}

}  // namespace
}  // namespace tesmora::workspace::testing
