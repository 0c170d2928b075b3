/*
 * Runs Umami reads against a fake server and checks the rows, the reported period and the exact
 * requests sent. Every read goes through one request builder with valid defaults, so a test
 * changes just the part it is about. Refused input is checked by its error code and by an empty
 * request log; service answers are replaced per path to try odd shapes. Clearing the log before a
 * check matters, since earlier reads of the same test are logged too.
 */
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "extensions/read_fixture.hpp"

namespace tesmora::testing {
namespace {

class UmamiRead : public ServiceReads {
 protected:
  void SetUp() override { connect_umami(); }
  // The days are a JSON value so that tests can pass wrong types; the defaults give a valid
  // request for w-1 over 7 days.
  static nlohmann::json request(const char* resource, nlohmann::json days = 7, const char* website = "w-1") {
    return {{"connection", "umami"}, {"resource", resource}, {"website_id", website}, {"days", std::move(days)}};
  }
};

// Both 14 days and this website id are refused by other resources. Listing websites uses neither:
// the period is null, and the id is merely echoed in the selection.
TEST_F(UmamiRead, WebsitesIgnoreTheWebsiteAndThePeriod) {
  const nlohmann::json data = read_data(request("websites", 14, "not/a website"));
  EXPECT_EQ(data["rows"], nlohmann::json::parse(R"([{"domain":"example.test","id":"w-1","name":"Example"}])"));
  EXPECT_EQ(data["period"], nullptr);
  EXPECT_EQ(data["selection"]["website_id"], "not/a website");
  EXPECT_EQ(request_targets(umami.server()), std::vector<std::string>{"GET /api/websites?page=1&pageSize=20"});
}

TEST_F(UmamiRead, ThePeriodEndsOnAWholeSecondAndGoesBackTheChosenDays) {
  for (const std::int64_t days : {1, 7, 30}) {
    SCOPED_TRACE(days);
    umami.server().clear_log();
    const nlohmann::json data = read_data(request("stats", days));
    const auto end = data["period"]["end_at"].get<std::int64_t>();
    const auto start = data["period"]["start_at"].get<std::int64_t>();
    EXPECT_EQ(data["period"]["days"], days);
    // Times are in milliseconds, 86'400'000 to a day, so 7 days span 604'800'000.
    EXPECT_EQ(end - start, days * 86'400'000);
    // The time has 13 digits; those from index 10 on are the milliseconds, which must be zero.
    EXPECT_EQ(std::to_string(end).substr(10), "000");
    EXPECT_GE(end, 1'767'225'600'000);  // the fixture's clock
    // Leaves 100 seconds for the clock to move on during the test.
    EXPECT_LT(end, 1'767'225'700'000);
    // The service must be asked for the same start and end that the reply reports.
    EXPECT_EQ(request_targets(umami.server()),
              std::vector<std::string>{"GET /api/websites/w-1/stats?startAt=" + std::to_string(start) +
                                       "&endAt=" + std::to_string(end)});
  }
  // 14 is an integer but not one of the three choices; 7.0 and "7" have the wrong type even though
  // they look like 7.
  const nlohmann::json refused[] = {14, 7.0, "7", -7, 0, true, nullptr};
  // Drops the last stats request, so that the empty log below speaks for the refusals alone.
  umami.server().clear_log();
  for (const auto& days : refused) {
    SCOPED_TRACE(days.dump());
    auto reply = read_in(request("pages", days));
    ASSERT_THAT(reply, FailsWith("invalid_period"));
    EXPECT_EQ(reply.error().message, "Choose 1, 7, or 30 days.");
  }
  // Leaving out the days is an error too; no default period is filled in.
  EXPECT_THAT(read_in({{"connection", "umami"}, {"resource", "referrers"}, {"website_id", "w-1"}}),
              FailsWith("invalid_period"));
  EXPECT_TRUE(umami.server().requests().empty());
}

TEST_F(UmamiRead, TrafficTotalsComeInTheirFixedOrder) {
  struct Case {
    const char* why;
    const char* stats;
    const char* rows;
  };
  // Rows come as visitors, pageviews, visits, bounces, totaltime, whatever the order of the
  // answer. A plain number has no previous value. An object without a value member is kept whole,
  // so {"prev":1} appears as the value and 1 as the previous one.
  const Case cases[] = {
      {"objects and plain numbers", R"({"pageviews":{"value":10,"prev":8},"visitors":4})",
       R"([{"metric":"visitors","previous":null,"value":4},{"metric":"pageviews","previous":8,"value":10}])"},
      {"a null total gives no row", R"({"bounces":null,"visits":{"value":3},"totaltime":{"prev":1}})",
       R"([{"metric":"visits","previous":null,"value":3},
           {"metric":"totaltime","previous":1,"value":{"prev":1}}])"},
      {"all five, other members dropped",
       R"({"totaltime":5,"bounces":4,"visits":3,"pageviews":2,"visitors":1,"comparison":{}})",
       R"([{"metric":"visitors","previous":null,"value":1},{"metric":"pageviews","previous":null,"value":2},
           {"metric":"visits","previous":null,"value":3},{"metric":"bounces","previous":null,"value":4},
           {"metric":"totaltime","previous":null,"value":5}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    umami.switches().set("/api/websites/w-1/stats", {.body = c.stats});
    EXPECT_EQ(read_data(request("stats"))["rows"], nlohmann::json::parse(c.rows));
  }
}

TEST_F(UmamiRead, PagesAndReferrersKeepTwentyItems) {
  umami.configure({.api_token = kUmamiToken, .metric_items = 35});
  const nlohmann::json pages = read_data(request("pages", 30));
  ASSERT_EQ(pages["rows"].size(), 20u);
  // The fake's item n has 1000 - n views: 999 for the first, 980 for the twentieth.
  EXPECT_EQ(pages["rows"][0], nlohmann::json({{"name", "/page-1"}, {"views", 999}}));
  // Stays false although the fake is set up with 35 items.
  EXPECT_EQ(pages["selection_limited"], false);
  const nlohmann::json referrers = read_data(request("referrers", 1));
  EXPECT_EQ(referrers["rows"][19], nlohmann::json({{"name", "ref-20.test"}, {"views", 980}}));
  const auto log = umami.server().requests();
  ASSERT_EQ(log.size(), 2u);
  // The limit of twenty is part of the request; pages are asked for as type path.
  EXPECT_THAT(log[0].target, ::testing::EndsWith("&type=path&limit=20"));
  EXPECT_THAT(log[1].target, ::testing::EndsWith("&type=referrer&limit=20"));

  // x becomes the name and y the views, with null for whichever is missing. An item that is not an
  // object still gives a row, with both null.
  umami.switches().set("/api/websites/w-1/metrics", {.body = R"({"data":[{"x":"/a"},{"y":2},"odd"]})"});
  EXPECT_EQ(read_data(request("pages"))["rows"],
            nlohmann::json::parse(R"([{"name":"/a","views":null},{"name":null,"views":2},{"name":null,"views":null}])"));
}

TEST_F(UmamiRead, ABadWebsiteOrResourceSendsNothing) {
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;
    // Null where the code alone is checked.
    const char* message;
  };
  // 101 bytes is one more than the longest id accepted; the last read of this test sends 100. The
  // case with two mistakes shows that the website is checked before the days.
  const Case cases[] = {
      {"slash", request("stats", 7, "w/1"), "invalid_selection", "Choose a valid website."},
      {"space", request("pages", 7, "w 1"), "invalid_selection", "Choose a valid website."},
      {"missing", {{"connection", "umami"}, {"resource", "stats"}, {"days", 7}}, "invalid_selection", nullptr},
      {"101 bytes", request("stats", 7, std::string(101, 'w').c_str()), "invalid_selection", nullptr},
      {"bad website before bad days", request("stats", 14, "w/1"), "invalid_selection", nullptr},
      {"unknown resource", request("events"), "read_only", "Choose websites, traffic, pages, or referrers."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto reply = read_in(c.data);
    ASSERT_THAT(reply, FailsWith(c.code));
    if (c.message) {
      EXPECT_EQ(reply.error().message, c.message);
    }
  }
  // Checked before the final read, which does reach the service.
  EXPECT_TRUE(umami.server().requests().empty());
  // An id the service does not know is the service's answer.
  EXPECT_THAT(read_in(request("stats", 7, std::string(100, 'w').c_str())), FailsWith("service_not_found"));
}

}  // namespace
}  // namespace tesmora::testing
