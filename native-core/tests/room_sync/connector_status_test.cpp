// "tavrimeno/connectors" through the router against the fake service: the
// status of each connector, its health event, and the paging of its
// activity feed into room events.
#include "workspace/tavrimeno_room/tavrimeno_actions.hpp"

#include <nlohmann/json.hpp>

#include "room_sync/room_sync_fixture.hpp"
#include "tavrimeno/service_connection.hpp"

namespace tesmora::workspace::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Answer = tesmora::testing::TavrimenoFake::Answer;

const std::string kNotAPage = "This Tavrimeno server did not return an accounting activity page.";
const std::string kBadCursor = "The accounting activity cursor is invalid.";

class RoomSyncConnectors : public RoomSyncTest {
 protected:
  // Service paths write "money-s3" with a hyphen, while the reply and the stored connector use
  // "money_s3" with an underscore; the two are not interchangeable.
  static std::string status_path(const std::string& kind) { return company_path("/apps/accounting/" + kind); }

  // Scripted pages of the pohoda feed, received cursor -> body; money-s3
  // has no status, so only pohoda's feed is read.
  void pohoda_pages(std::map<std::string, std::string> pages) {
    // The pages are moved into the fake, so the lambda is good for one call.
    fake_.configure_sync([&](auto& sync) {
      sync.connector_status = {{"pohoda", R"({"status":"ok"})"}};
      sync.activity_pages = {{"pohoda", std::move(pages)}};
    });
  }

  // The targets (path and query as sent) of the activity requests.
  std::vector<std::string> activity_targets() const {
    std::vector<std::string> out;
    for (const auto& call : fake_.calls()) {
      // Selects by path, which has no query, and keeps the target, which has it; a test can then
      // check the cursor and limit that were sent.
      if (call.path.ends_with("/activity")) out.push_back(call.target);
    }
    return out;
  }

  static std::string page(const std::string& items, const std::string& rest) {
    // `rest` is a list of members without braces. The comma is added only when it has content,
    // because a trailing comma would make the page invalid JSON.
    return R"({"items":[)" + items + "]" + (rest.empty() ? "" : "," + rest) + "}";
  }
  // An id and a time are the least an item needs to be recorded.
  static std::string item(const std::string& id) { return R"({"id":")" + id + R"(","updated_at":"t1"})"; }
};

// The ten status members are copied without checking their types: configured may be 1 and status
// an object. A member the service leaves out becomes null, an unknown one such as "extra" is
// dropped, and activity_available is added on top.
TEST_F(RoomSyncConnectors, BothKindsAnswerTheirTenMembersAndReadTheirFeeds) {
  fake_.configure_sync([](auto& sync) {
    sync.connector_status = {
        {"pohoda", R"({"configured":true,"installed":false,"status":"setup_required","last_error":"",)"
                   R"("last_seen_at":null,"last_sync_at":"2026-12-01T10:00:00Z","pending_export_count":3,)"
                   R"("expected_company_ico":"12345678","setup_reasons":["install"],"extra":1})"},
        {"money-s3", R"({"configured":1,"live_verified":true,"status":{"nested":[1]}})"},
    };
    sync.activity["pohoda"] = {R"({"id":"a1","updated_at":"t1","status":"imported","document_number":"FV-1"})"};
  });

  auto reply = room("tavrimeno/connectors");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["pohoda"], nlohmann::json::parse(R"({"configured":true,"installed":false,"status":"setup_required",
      "last_error":"","last_seen_at":null,"last_sync_at":"2026-12-01T10:00:00Z","pending_export_count":3,
      "expected_company_ico":"12345678","setup_reasons":["install"],"live_verified":null,
      "activity_available":true})"));
  EXPECT_EQ((*reply)["money_s3"], nlohmann::json::parse(R"({"configured":1,"installed":null,"status":{"nested":[1]},
      "last_error":null,"last_seen_at":null,"last_sync_at":null,"pending_export_count":null,
      "expected_company_ico":null,"setup_reasons":null,"live_verified":true,"activity_available":true})"));
  EXPECT_EQ(reply->size(), 2u);
  // The kinds are handled one after the other, each status directly followed by its feed.
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET " + status_path("pohoda"), "GET " + status_path("pohoda") + "/activity",
                                              "GET " + status_path("money-s3"),
                                              "GET " + status_path("money-s3") + "/activity"));
  // No health event for an empty error; the feed's item became one event.
  EXPECT_THAT(event_bodies(), ElementsAre("Invoice FV-1: imported. "));
  // stored_cursor answers an optional, so these two lines ask for a row that holds an empty text,
  // not for a missing row.
  EXPECT_EQ(stored_cursor("pohoda"), "");
  EXPECT_EQ(stored_cursor("money_s3"), "");
}

// One connector failing must not fail the action: the reply succeeds, and the failure replaces
// that connector's entry with three members.
TEST_F(RoomSyncConnectors, AFailedStatusIsThatKindsEntryOnly) {
  // Money S3 is given a working status so that its entry shows the action went on after the Pohoda
  // failure.
  fake_.configure_sync([](auto& sync) { sync.connector_status = {{"money-s3", R"({"status":"ok"})"}}; });
  fake_.set_answer("GET", status_path("pohoda"), {.status = 500, .body = "{}"});

  auto reply = room("tavrimeno/connectors");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["pohoda"], (nlohmann::json{{"available", false},
                                                {"error_code", "server_error"},
                                                {"message", "Tavrimeno is temporarily unavailable. Try again later."}}));
  EXPECT_EQ((*reply)["money_s3"]["status"], "ok");
  EXPECT_EQ((*reply)["money_s3"]["activity_available"], true);
  // The failed connector's feed is not read.
  EXPECT_THAT(activity_targets(), ElementsAre(status_path("money-s3") + "/activity?accounting_year=2026&limit=100"));
}

TEST_F(RoomSyncConnectors, AConnectorErrorIsOneHealthEventPerText) {
  // Sets a new last_error and runs the action once. An ASSERT in a lambda leaves only the lambda,
  // so the checks after the three reports still run.
  const auto report = [&](const char* last_error) {
    fake_.configure_sync([&](auto& sync) {
      sync.connector_status = {{"pohoda", nlohmann::json{{"last_error", last_error}}.dump()}};
    });
    ASSERT_THAT(room("tavrimeno/connectors"), Succeeds());
  };
  // Repeated polling of a connector that stays broken must not fill the Room: the same text twice
  // makes one event, and a different text makes another.
  report("Connector offline");
  report("Connector offline");
  report("Company mismatch");
  const auto stored = events();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].body, "Connector offline");
  EXPECT_EQ(stored[0].connector, "pohoda");
  EXPECT_EQ(stored[0].level, "error");
  EXPECT_EQ(stored[0].document, "Connection");
  EXPECT_EQ(stored[1].body, "Company mismatch");
}

TEST_F(RoomSyncConnectors, PagingStopsAtTheEndARepeatedCursorOrFivePages) {
  // `requests` counts pages asked for and `events` counts items recorded; they differ when a page
  // is fetched but refused.
  struct Case {
    const char* why;
    std::map<std::string, std::string> pages;
    std::size_t requests;
    std::string cursor;          // stored afterwards
    std::size_t events;
    std::string message;         // "": activity available
  };
  // 180 and 181 bytes lie on either side of the longest accepted cursor.
  const std::string c180(180, 'x');
  const std::string c181(181, 'x');
  // Seven pages, each naming the next with has_more true, so nothing but the page limit can end
  // the reading. The pages for "", c1, c2, c3 and c4 are read, and c5 is left as the starting
  // point of the next check.
  std::map<std::string, std::string> chain;
  for (int i = 0; i < 7; ++i) {
    chain[i == 0 ? "" : "c" + std::to_string(i)] =
        page(item("p" + std::to_string(i)), R"("next_cursor":"c)" + std::to_string(i + 1) + R"(","has_more":true)");
  }
  // Paging goes on only for has_more as a real true and a next cursor that differs from the one
  // just used; the text "true" ends it. A bad later page keeps what earlier pages stored, hence
  // cursor c1 and one event for the page without items. A cursor that is too long refuses its own
  // page, so there the item is lost as well.
  const Case cases[] = {
      {"has_more false", {{"", page(item("a"), R"("next_cursor":"c1","has_more":false)")}}, 1, "c1", 1, ""},
      {"has_more as text", {{"", page(item("a"), R"("next_cursor":"c1","has_more":"true")")}}, 1, "c1", 1, ""},
      {"repeated cursor", {{"", page(item("a"), R"("next_cursor":"","has_more":true)")}}, 1, "", 1, ""},
      {"no next cursor", {{"", page(item("a"), R"("has_more":true)")}}, 1, "", 1, ""},
      {"five pages", chain, 5, "c5", 5, ""},
      {"a page without items",
       {{"", page(item("a"), R"("next_cursor":"c1","has_more":true)")}, {"c1", R"({"next_cursor":"c2"})"}},
       2, "c1", 1, kNotAPage},
      {"a cursor of 180 bytes", {{"", page(item("a"), R"("next_cursor":")" + c180 + R"(")")}}, 1, c180, 1, ""},
      {"a cursor of 181 bytes", {{"", page(item("a"), R"("next_cursor":")" + c181 + R"(")")}}, 1, "", 0, kBadCursor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Old cursors would make the next case start in the middle, and old events would spoil its
    // count, since several cases reuse the item "a".
    exec(ws_->store(), "DELETE FROM tavrimeno_room_events;DELETE FROM room_messages;"
                       "DELETE FROM tavrimeno_activity_cursors");
    pohoda_pages(c.pages);
    fake_.clear_log();

    auto reply = room("tavrimeno/connectors");
    ASSERT_THAT(reply, Succeeds());
    const nlohmann::json& entry = (*reply)["pohoda"];
    EXPECT_EQ(entry["activity_available"], c.message.empty());
    if (c.message.empty()) {
      // The message member is absent on success, not empty.
      EXPECT_FALSE(entry.contains("activity_message"));
    } else {
      EXPECT_EQ(entry["activity_message"], c.message);
    }
    EXPECT_EQ(activity_targets().size(), c.requests);
    EXPECT_EQ(events().size(), c.events);
    // value_or treats a missing row like an empty cursor; the 181-byte case leaves no row because
    // its page was refused.
    EXPECT_EQ(stored_cursor("pohoda").value_or(""), c.cursor);
  }
}

TEST_F(RoomSyncConnectors, ACursorTravelsFormEncodedAndComesBackWhole) {
  // Holds the characters that a query string gives a meaning to. Sent raw, the "&" would end the
  // parameter and the "+" would be read as a blank. In form encoding the blank becomes "+", and
  // "+", "&" and "=" become %2B, %26 and %3D.
  const std::string cursor = "a b+&c=d";
  pohoda_pages({{"", page(item("a"), R"("next_cursor":")" + cursor + R"(","has_more":true)")},
                {cursor, page(item("b"), R"("has_more":false)")}});
  auto reply = room("tavrimeno/connectors");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["pohoda"]["activity_available"], true);
  const std::string base = status_path("pohoda") + "/activity?accounting_year=2026&limit=100";
  EXPECT_THAT(activity_targets(), ElementsAre(base, base + "&cursor=a+b%2B%26c%3Dd"));
  // The last page names no next cursor, so the cursor that fetched it stays stored.
  EXPECT_EQ(stored_cursor("pohoda"), cursor);
  EXPECT_EQ(events().size(), 2u);

  // The next request starts from the stored cursor.
  fake_.clear_log();
  ASSERT_THAT(room("tavrimeno/connectors"), Succeeds());
  // Only the last page is read again, and its item b is already known, so the event count stays at
  // 2.
  EXPECT_THAT(activity_targets(), ElementsAre(base + "&cursor=a+b%2B%26c%3Dd"));
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(RoomSyncConnectors, ARoomWorkspaceAsksOnlyForItsLayers) {
  fake_.configure_sync([](auto& sync) {
    sync.connector_status = {{"pohoda", R"({"status":"ok"})"}, {"money-s3", R"({"status":"ok"})"}};
  });
  // The layers name pohoda but not money-s3. Both connectors have a working status at the fake, so
  // a missing money_s3 entry can only come from the layers.
  ws_->set_room_layers({"data-sync", "pohoda"});
  // Called directly: the dispatcher does not route room workspaces here.
  auto reply = with_connection([&](tavrimeno::TavrimenoConnection& connection) {
    return handle_tavrimeno_action(ws_, ws_->data_dir(), "tavrimeno/connectors", connection, nlohmann::json::object());
  });
  ASSERT_THAT(reply, Succeeds());
  EXPECT_TRUE(reply->contains("pohoda"));
  EXPECT_FALSE(reply->contains("money_s3"));
  // Leaving the connector out of the reply is not enough; it must not be asked either.
  for (const auto& line : fake_.call_lines()) EXPECT_EQ(line.find("money-s3"), std::string::npos) << line;
}

}  // namespace
}  // namespace tesmora::workspace::testing
