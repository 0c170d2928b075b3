/*
 * Feeds chart objects to build_chart_query_context and checks the Superset chart-data body it
 * rebuilds from the chart's saved settings. The helpers start from settings that pass, and a case
 * changes one thing before chart_with turns the settings into the text under `params`. One test
 * compares a complete body; the other runs a table of charts that must be accepted or refused. A
 * refusal gives one fixed code and message that tell the user to save the chart once in Superset.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "workspace/assistant/extensions/superset/chart_query_context.hpp"

namespace tesmora::workspace::assistant::extensions::superset {
namespace {

// The settings of a chart the rebuild accepts; cases change one member.
nlohmann::json accepted_settings() {
  // Datasource and metric are both required: the second test erases each in turn and expects a
  // refusal. The datasource is one text, number and kind joined by two underscores, which the
  // rebuild splits into `id` 12 and `type` "table".
  return nlohmann::json::parse(R"({"datasource":"12__table","viz_type":"big_number_total",
    "metric":{"aggregate":"SUM","column":{"column_name":"amount"},"expressionType":"SIMPLE"}})");
}

// `params` has to be JSON text, hence the dump(); a chart holding the same settings as an object
// is refused. The visualization stands both here and inside the settings, so a case can make just
// one of them differ.
nlohmann::json chart_with(const nlohmann::json& settings, const char* viz_type = "big_number_total") {
  return {{"id", 7}, {"params", settings.dump()}, {"viz_type", viz_type}};
}

// The accepted settings with member `name` set to `value`.
nlohmann::json with(const char* name, nlohmann::json value) {
  // Each call starts from a fresh copy, so no case sees another's change. An existing member is
  // replaced and a new one, such as `row_limit`, is added.
  nlohmann::json settings = accepted_settings();
  settings[name] = std::move(value);
  return settings;
}

// The comparator is plain text for any operator, even "IN"; the expected body carries it over as
// "EU", not wrapped in a list.
nlohmann::json filter(const char* clause, const char* op) {
  return {{"clause", clause}, {"comparator", "EU"}, {"expressionType", "SIMPLE"}, {"operator", op},
          {"subject", "region"}};
}

// The whole body is compared, so an extra or missing member fails the test just as a wrong value
// does.
TEST(SupersetReadQueryContext, TheBodyOfAnAcceptedChart) {
  nlohmann::json settings = accepted_settings();
  // The saved `slice_id` of 99 differs from the chart's id on purpose, to show that it is
  // replaced. The second filter has no comparator and a null `sqlExpression`: it must pass with a
  // null `val`, because only SQL that is present leads to refusal.
  settings.update({{"slice_id", 99},
                   {"row_limit", 50},
                   {"time_range", "Last week"},
                   {"granularity_sqla", "ds"},
                   {"subheader", "net"},
                   {"adhoc_filters", {filter("WHERE", "IN"), nlohmann::json::parse(R"({"clause":"WHERE",
                     "expressionType":"SIMPLE","operator":"IS NULL","subject":"city","sqlExpression":null})")}}});
  // The chart's own `id` and the second argument are both 7, so this test does not tell which of
  // them ends up in the body.
  const auto body = build_chart_query_context(chart_with(settings), 7);
  ASSERT_THAT(body, Succeeds());
  // form_data repeats the settings with only `slice_id` changed. `subheader` therefore survives
  // here, although nothing in the query carries it.
  nlohmann::json form_data = settings;
  form_data["slice_id"] = 7;
  // In the query, `granularity_sqla` becomes `granularity`, the single metric becomes a list of
  // one, and a filter's subject, operator and comparator become `col`, `op` and `val`.
  const nlohmann::json expected = {
      {"datasource", {{"id", 12}, {"type", "table"}}},
      {"force", false},
      {"form_data", form_data},
      {"queries",
       {{{"columns", nlohmann::json::array()},
         {"extras", {{"having", ""}, {"where", ""}}},
         {"filters", {{{"col", "region"}, {"op", "IN"}, {"val", "EU"}}, {{"col", "city"}, {"op", "IS NULL"}, {"val", nullptr}}}},
         {"granularity", "ds"},
         {"metrics", {settings["metric"]}},
         {"order_desc", true},
         {"row_limit", 50},
         {"time_range", "Last week"}}}},
      {"result_format", "json"},
      {"result_type", "full"},
  };
  EXPECT_EQ(*body, expected);
}

TEST(SupersetReadQueryContext, WhatTheRebuildAcceptsAndRefuses) {
  // A filter that would pass but for its SQL text. The first test accepts a null in the same
  // member, so the text alone causes the refusal.
  nlohmann::json no_sql_filter = filter("WHERE", "==");
  no_sql_filter["sqlExpression"] = "1=1";
  // Aggregate and column stay valid, which leaves the added SQL as the only reason to refuse this
  // metric.
  nlohmann::json sql_metric = accepted_settings()["metric"];
  sql_metric["sqlExpression"] = "SUM(amount)";
  nlohmann::json lower_aggregate = accepted_settings()["metric"];
  lower_aggregate["aggregate"] = "sum";
  nlohmann::json empty_column = accepted_settings()["metric"];
  empty_column["column"]["column_name"] = "";
  nlohmann::json without_datasource = accepted_settings();
  without_datasource.erase("datasource");
  nlohmann::json without_metric = accepted_settings();
  without_metric.erase("metric");

  struct Case {
    const char* why;
    nlohmann::json chart;
    bool accepted;
    // Refused rows leave this null and it is never compared for them; an accepted row must state
    // its number.
    nlohmann::json row_limit = nullptr;  // of the accepted body's query
  };
  // Rows sit on both sides of each limit. The visualization must match exactly, capitals included,
  // in both places. A datasource number may carry a plus sign but must be above zero. Without a
  // row limit the query gets 200, and 10,000 is lowered to 200, while 50 stays 50. 50.0 is refused
  // because it is written to `params` with its decimal point and read back as a floating-point
  // number. Null filters and a null time range count as absent.
  const Case cases[] = {
      {"another visualization", chart_with(accepted_settings(), "table"), false},
      {"settings of another visualization", chart_with(with("viz_type", "table")), false},
      {"visualization in capitals", chart_with(accepted_settings(), "BIG_NUMBER_TOTAL"), false},
      {"a color scheme", chart_with(with("color_scheme", "supersetColors")), false},
      {"params not JSON", {{"params", "{"}, {"viz_type", "big_number_total"}}, false},
      {"params an array", {{"params", "[]"}, {"viz_type", "big_number_total"}}, false},
      {"params an object, not text", {{"params", accepted_settings()}, {"viz_type", "big_number_total"}}, false},
      {"no chart at all", nullptr, false},
      {"datasource 12__table", chart_with(accepted_settings()), true, 200},
      {"datasource +12__table", chart_with(with("datasource", "+12__table")), true, 200},
      {"datasource 0__table", chart_with(with("datasource", "0__table")), false},
      {"datasource 12__view", chart_with(with("datasource", "12__view")), false},
      {"datasource 12table", chart_with(with("datasource", "12table")), false},
      {"datasource __table", chart_with(with("datasource", "__table")), false},
      {"datasource -12__table", chart_with(with("datasource", "-12__table")), false},
      {"datasource past 64 bits", chart_with(with("datasource", "18446744073709551616__table")), false},
      {"datasource a number", chart_with(with("datasource", 12)), false},
      {"no datasource", chart_with(without_datasource), false},
      {"metric of 512 bytes", chart_with(with("metric", std::string(512, 'm'))), true, 200},
      {"metric of 513 bytes", chart_with(with("metric", std::string(513, 'm'))), false},
      {"empty metric", chart_with(with("metric", "")), false},
      {"no metric", chart_with(without_metric), false},
      {"aggregate in small letters", chart_with(with("metric", lower_aggregate)), false},
      {"metric with SQL", chart_with(with("metric", sql_metric)), false},
      {"metric with an empty column", chart_with(with("metric", empty_column)), false},
      {"HAVING filter", chart_with(with("adhoc_filters", {filter("HAVING", "==")})), false},
      {"operator <>", chart_with(with("adhoc_filters", {filter("WHERE", "<>")})), false},
      {"operator in small letters", chart_with(with("adhoc_filters", {filter("WHERE", "in")})), false},
      {"filter with SQL", chart_with(with("adhoc_filters", {filter("WHERE", "=="), no_sql_filter})), false},
      {"filters not a list", chart_with(with("adhoc_filters", filter("WHERE", "=="))), false},
      {"null filters", chart_with(with("adhoc_filters", nullptr)), true, 200},
      {"row limit 10000", chart_with(with("row_limit", 10'000)), true, 200},
      {"row limit 50", chart_with(with("row_limit", 50)), true, 50},
      {"row limit 0", chart_with(with("row_limit", 0)), false},
      {"row limit 50.0", chart_with(with("row_limit", 50.0)), false},
      {"row limit text", chart_with(with("row_limit", "50")), false},
      {"time range null", chart_with(with("time_range", nullptr)), true, 200},
      {"time range a number", chart_with(with("time_range", 7)), false},
      {"granularity a list", chart_with(with("granularity_sqla", {"ds"})), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto body = build_chart_query_context(c.chart, 7);
    if (!c.accepted) {
      // The reason for a refusal is not reported, so the trace text is what identifies a failing
      // row. This must be an ASSERT, since the next check reads the error.
      ASSERT_THAT(body, FailsWith("chart_query_not_saved"));
      EXPECT_EQ(body.error().message,
                "This chart needs a saved query context. Open the selected chart in Superset and save it once, then "
                "read its data again.");
      continue;
    }
    ASSERT_THAT(body, Succeeds());
    // Every accepted row uses number 12, including the one written "+12".
    EXPECT_EQ((*body)["datasource"]["id"], 12);
    EXPECT_EQ((*body)["queries"][0]["row_limit"], c.row_limit);
    // No accepted row has a time range with text in it. For the null one this shows that the
    // member is left out, not sent as null.
    EXPECT_FALSE((*body)["queries"][0].contains("time_range"));
  }
  // A datasource number is kept whole up to 64 bits.
  const auto widest = build_chart_query_context(chart_with(with("datasource", "18446744073709551615__table")), 7);
  // This number is 2^64 - 1, one below the refused 18446744073709551616 in the table. Reading it
  // as unsigned matters, because it does not fit a signed 64-bit integer.
  ASSERT_THAT(widest, Succeeds());
  EXPECT_EQ((*widest)["datasource"]["id"].get<std::uint64_t>(), 18'446'744'073'709'551'615u);
}

}  // namespace
}  // namespace tesmora::workspace::assistant::extensions::superset
