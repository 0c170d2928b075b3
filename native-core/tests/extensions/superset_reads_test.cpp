/*
 * Runs Superset reads against a fake server and checks the reply together with the log of requests
 * the read caused. A chart's data is first asked for with one GET; a chart without a saved query
 * context then has its settings fetched and, when they suffice, a query rebuilt and posted. Tests
 * set up the fake's charts or switch a single path to a fixed answer, then read. The request log
 * is shared by all reads of a test, so counts and indices depend on the order of reads and on
 * where the log is cleared.
 */
#include <string>

#include <nlohmann/json.hpp>

#include "extensions/read_fixture.hpp"

namespace tesmora::testing {
namespace {

using Shape = SupersetFake::ResultShape;

// Compared as a whole inside query_source, with the same wording for a saved and a rebuilt query.
constexpr const char* kScope = "Standalone chart settings; dashboard filters are not applied.";

// Each test starts with a fresh connection and the fake's default charts, among them 7 (no saved
// query context) and 8 (with one).
class SupersetRead : public ServiceReads {
 protected:
  void SetUp() override { connect_superset(); }
  // The id is a JSON value and not an int, so that tests can send wrong types such as "7" or null.
  static nlohmann::json chart_data(nlohmann::json id) {
    return {{"connection", "superset"}, {"resource", "chart_data"}, {"chart_id", std::move(id)}};
  }
  // Starts from a new Scenario, so everything except the chart list goes back to its default.
  void serve_charts(std::vector<SupersetFake::Chart> charts) {
    SupersetFake::Scenario scenario;
    scenario.charts = std::move(charts);
    superset.configure(scenario);
  }
};

TEST_F(SupersetRead, AChartIdIsAPositiveInteger) {
  // Type counts as much as value: 7.0 is refused although it equals the valid id 7, because JSON
  // holds it as a floating-point number. 0 and -3 have the right type but are not positive.
  const nlohmann::json refused[] = {0, -3, 2.5, "7", true, nullptr, 7.0};
  for (const auto& id : refused) {
    SCOPED_TRACE(id.dump());
    auto reply = read_in(chart_data(id));
    ASSERT_THAT(reply, FailsWith("invalid_selection"));
    EXPECT_EQ(reply.error().message, "Choose a chart ID from your charts.");
  }
  // A member left out is refused with the same code as a null one.
  EXPECT_THAT(read_in({{"connection", "superset"}, {"resource", "chart_data"}}), FailsWith("invalid_selection"));
  // Seven listed values and the missing member have been refused by now, all before a request went
  // out. This check has to precede the successful read below.
  EXPECT_TRUE(superset.server().requests().empty());
  // The parser stores 8 as an unsigned integer, while an int literal becomes a signed one; this
  // covers the unsigned kind.
  EXPECT_THAT(read_in(chart_data(nlohmann::json::parse("8"))), Succeeds());
}

TEST_F(SupersetRead, ASavedQueryContextTakesOneRequest) {
  const nlohmann::json data = read_data(chart_data(8));
  // Comparing the whole list also proves that no second request followed.
  EXPECT_EQ(request_targets(superset.server()),
            std::vector<std::string>{"GET /api/v1/chart/8/data/?format=json&type=full"});
  EXPECT_EQ(superset.server().requests()[0].header("authorization"), std::string("Bearer ") + kSupersetToken);
  EXPECT_EQ(data["rows"], nlohmann::json::parse(R"([{"country":"C1","sum__amount":10},{"country":"C2","sum__amount":20},
                                          {"country":"C3","sum__amount":30}])"));
  EXPECT_EQ(data["query_source"], nlohmann::json({{"chart_id", 8}, {"mode", "saved_query_context"}, {"scope", kScope}}));
  // Chart data has no pages, so this is null where the lists carry an object.
  EXPECT_EQ(data["pagination"], nullptr);
  EXPECT_EQ(data["selection"]["chart_id"], 8);
}

// Chart 7 has no saved query context, so the read goes on from the data request to the chart's
// settings and posts a query built from them.
TEST_F(SupersetRead, ABigNumberChartWithoutOneIsRebuiltFromItsSettings) {
  const nlohmann::json data = read_data(chart_data(7));
  const auto log = superset.server().requests();
  EXPECT_EQ(request_targets(superset.server()),
            (std::vector<std::string>{"GET /api/v1/chart/7/data/?format=json&type=full", "GET /api/v1/chart/7",
                                      "POST /api/v1/chart/data"}));
  // Must be fatal, since log[2] is indexed below.
  ASSERT_EQ(log.size(), 3u);
  // The body is compared as text, so key order and spacing count; the keys are sorted by name. The
  // datasource "12__table" is split into id 12 and type "table", the single metric turns into a
  // list of one, and time_range is carried into the query. The row limit of 200 is the number of
  // rows a read keeps.
  EXPECT_EQ(log[2].body,
            R"({"datasource":{"id":12,"type":"table"},"force":false,"form_data":{"datasource":"12__table",)"
            R"("metric":{"aggregate":"SUM","column":{"column_name":"amount"},"expressionType":"SIMPLE"},)"
            R"("slice_id":7,"time_range":"Last week","viz_type":"big_number_total"},"queries":[{"columns":[],)"
            R"("extras":{"having":"","where":""},"filters":[],"metrics":[{"aggregate":"SUM","column":)"
            R"({"column_name":"amount"},"expressionType":"SIMPLE"}],"order_desc":true,"row_limit":200,)"
            R"("time_range":"Last week"}],"result_format":"json","result_type":"full"})");
  EXPECT_EQ(log[2].header("content-type"), "application/json");
  EXPECT_EQ(log[2].header("authorization"), std::string("Bearer ") + kSupersetToken);
  EXPECT_EQ(data["rows"], nlohmann::json::parse(R"([{"country":"C1","sum__amount":10}])"));
  // The mode is what tells a rebuilt query from the saved one, which reports saved_query_context.
  EXPECT_EQ(data["query_source"], nlohmann::json({{"chart_id", 7}, {"mode", "saved_chart_settings"}, {"scope", kScope}}));
}

// Neither chart can be rebuilt: 9 is a world_map, and 7 has a big number type but empty settings.
// Both reads stop after the data request and the settings request.
TEST_F(SupersetRead, OnlyAMissingQueryContextLeadsToTheRebuild) {
  serve_charts({{.id = 9, .slice_name = "Map", .viz_type = "world_map", .params = R"({"viz_type":"world_map"})",
                 .saved_query_context = false},
                {.id = 7, .slice_name = "Revenue", .viz_type = "big_number_total", .params = "{}",
                 .saved_query_context = false}});
  for (const int id : {9, 7}) {
    SCOPED_TRACE(id);
    // Clears the previous chart's requests so that the count below covers one read.
    superset.server().clear_log();
    auto reply = read_in(chart_data(id));
    ASSERT_THAT(reply, FailsWith("chart_query_not_saved"));
    EXPECT_EQ(reply.error().message,
              "This chart needs a saved query context. Open the selected chart in Superset and save it once, then "
              "read its data again.");
    EXPECT_EQ(superset.server().requests().size(), 2u);  // no POST
  }
  // Other failures of the data request end the read as they came.
  superset.server().clear_log();
  EXPECT_THAT(read_in(chart_data(99)), FailsWith("service_not_found"));
  // A 400 for the data request is reported as a selection error and does not start the rebuild.
  superset.switches().set("/api/v1/chart/8/data/", {.status = 400, .body = R"({"message":"bad params"})"});
  EXPECT_THAT(read_in(chart_data(8)), FailsWith("service_selection"));
  // Two reads since the log was cleared, one request each: neither went on to ask for the chart's
  // settings.
  EXPECT_EQ(superset.server().requests().size(), 2u);
}

TEST_F(SupersetRead, ThePasswordSessionSignsInForEachRead) {
  // Replaces the connection made in SetUp with one that signs in by password.
  connect_superset(true);  // its check used the access token ss-access-1
  ASSERT_THAT(read_in(chart_data(7)), Succeeds());
  ASSERT_THAT(read_in(chart_data(8)), Succeeds());
  const auto log = superset.server().requests();
  // Chart 7 takes a login and three requests (log[0] to log[3]), chart 8 a login and one request
  // (log[4] and log[5]). Swapping the two reads would shift the indices below.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].path, "/api/v1/security/login");
  // The last request of the first read, the posted query, still uses the token from that read's
  // own login.
  EXPECT_EQ(log[3].header("authorization"), "Bearer ss-access-2");
  EXPECT_EQ(log[4].path, "/api/v1/security/login");
  // The second read does not reuse ss-access-2 but gets a new token.
  EXPECT_EQ(log[5].header("authorization"), "Bearer ss-access-3");
}

TEST_F(SupersetRead, ResultsThatAreNotOneCompleteResult) {
  struct Case {
    Shape shape;
    const char* message;
  };
  const char* incomplete = "Superset did not return one complete chart result. Open the original chart to review it.";
  const char* failed = "Superset could not read this chart's query. Open the original chart to review it.";
  // A wrong number of results or an empty one counts as incomplete; a result that reports an error
  // or lacks its data counts as a failed query.
  const Case cases[] = {
      {Shape::two_results, incomplete}, {Shape::empty_result, incomplete}, {Shape::failed, failed},
      {Shape::error_text, failed},      {Shape::no_data, failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each shape is read by both routes, the saved query and the rebuilt one, and must give the
    // same error. The params name a datasource and a metric so that the rebuild gets as far as its
    // POST.
    for (const bool saved : {true, false}) {
      serve_charts({{.id = 7, .slice_name = "Revenue", .viz_type = "big_number_total",
                     .params = R"({"datasource":"3__table","metric":"count","viz_type":"big_number_total"})",
                     .saved_query_context = saved, .shape = c.shape}});
      auto reply = read_in(chart_data(7));
      ASSERT_THAT(reply, FailsWith("chart_unavailable"));
      EXPECT_EQ(reply.error().message, c.message);
    }
  }
  // Here result is an object and not a list, which counts as incomplete and not as a failed query.
  superset.switches().set("/api/v1/chart/8/data/", {.body = R"({"result":{"data":[]}})"});
  EXPECT_EQ(read_in(chart_data(8)).error().message, incomplete);
}

TEST_F(SupersetRead, ChartDataKeepsTwoHundredRows) {
  serve_charts({{.id = 8, .slice_name = "Orders", .viz_type = "table", .params = "{}", .rows = 250}});
  auto reply = read_in(chart_data(8));
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["data"]["rows"].size(), 200u);
  // The first 200 rows are kept in their order: names count from C1, so index 199 holds C200.
  EXPECT_EQ((*reply)["data"]["rows"][199]["country"], "C200");
  // Dropping 50 of the 250 rows sets selection_limited; truncated is a separate flag and stays
  // false.
  EXPECT_EQ((*reply)["data"]["selection_limited"], true);
  EXPECT_EQ((*reply)["truncated"], false);
}

TEST_F(SupersetRead, ListsKeepTheirMembersAndTellWhetherMoreExist) {
  const nlohmann::json charts = read_data({{"connection", "superset"}, {"resource", "charts"}});
  // The whole row is compared: a null description is kept, and an extra member would fail the
  // test.
  EXPECT_EQ(charts["rows"][0], nlohmann::json::parse(R"({"changed_on_utc":"2026-01-02T03:04:05.000000+0000","description":null,
                                               "id":7,"slice_name":"Revenue","viz_type":"big_number_total"})"));
  const nlohmann::json dashboards = read_data({{"connection", "superset"}, {"resource", "dashboards"}});
  EXPECT_EQ(dashboards["rows"], nlohmann::json::parse(R"([{"changed_on_utc":"2026-01-02T03:04:05.000000+0000",
                                                 "dashboard_title":"Sales","id":12,"published":true}])"));
  // Decoded, the q parameter reads (page:0,page_size:20).
  EXPECT_EQ(request_targets(superset.server()),
            (std::vector<std::string>{"GET /api/v1/chart/?q=%28page%3A0%2Cpage_size%3A20%29",
                                      "GET /api/v1/dashboard/?q=%28page%3A0%2Cpage_size%3A20%29"}));

  struct Case {
    std::size_t charts;
    std::optional<long long> count;
    bool has_more;
    std::size_t rows;
  };
  // A total of 20 just fills the page, so nothing more exists; 21 is the first total that leaves
  // something over. Without a count the total is null and has_more is false.
  const Case cases[] = {{20, 20, false, 20}, {21, 21, true, 20}, {25, 25, true, 20}, {3, std::nullopt, false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charts);
    SupersetFake::Scenario scenario;
    // A new Scenario already holds charts, which would add to the number wanted here.
    scenario.charts.clear();
    for (std::size_t i = 1; i <= c.charts; ++i) scenario.charts.push_back({.id = i, .slice_name = "c", .viz_type = "table"});
    scenario.chart_count = c.count;
    superset.configure(scenario);
    const nlohmann::json data = read_data({{"connection", "superset"}, {"resource", "charts"}});
    EXPECT_EQ(data["rows"].size(), c.rows);
    EXPECT_EQ(data["pagination"], nlohmann::json({{"has_more", c.has_more},
                                                  {"page_size", 20},
                                                  {"total", c.count ? nlohmann::json(*c.count) : nlohmann::json(nullptr)}}));
    // For lists this flag follows has_more.
    EXPECT_EQ(data["selection_limited"], c.has_more);
  }
  // The count is text here. It is not converted, so has_more stays false, although the number 21
  // made it true above.
  superset.switches().set("/api/v1/chart/", {.body = R"({"count":"21","result":[]})"});
  EXPECT_EQ(read_data({{"connection", "superset"}, {"resource", "charts"}})["pagination"]["has_more"], false);
}

}  // namespace
}  // namespace tesmora::testing
