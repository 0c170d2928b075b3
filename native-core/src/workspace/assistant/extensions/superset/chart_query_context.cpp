// build_chart_query_context. The settings ("params") of a big-number chart
// look like
//   {"datasource":"12__table","metric":{"aggregate":"SUM","column":
//    {"column_name":"amount"},"expressionType":"SIMPLE"},"adhoc_filters":
//    [{"clause":"WHERE","comparator":"EU","expressionType":"SIMPLE",
//      "operator":"==","subject":"region"}],"time_range":"Last week",
//    "row_limit":50,"viz_type":"big_number_total"}
// Every member must be one of the 16 known below; the 7 that shape the query
// are checked in full, the others only travel along in "form_data".
#include "workspace/assistant/extensions/superset/chart_query_context.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "workspace/assistant/extensions/extension_errors.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"

namespace tesmora::workspace::assistant::extensions::superset {
namespace {

constexpr std::string_view kBigNumber = "big_number_total";
// Serves both as the row limit when the settings give none and as the ceiling for one they do
// give.
constexpr std::uint64_t kMaxQueryRows = 200;
// Counted in bytes, so a name in a non-Latin script reaches the limit with fewer characters.
constexpr std::size_t kMaxMetricNameBytes = 512;

// A name listed here is let through to "form_data" with no further check. A setting that changes
// which data the query asks for must also be handled in build_chart_query_context, or the rebuilt
// query would silently ignore it.
constexpr std::string_view kAcceptedSettings[] = {
    "metric",        "viz_type",         "slice_id",         "row_limit",           "subheader",
    "datasource",    "time_range",       "dashboards",       "adhoc_filters",       "y_axis_format",
    "number_format", "currency_format",  "granularity_sqla", "header_font_size",    "subheader_font_size",
    "force_timestamp_formatting"};
constexpr std::string_view kAcceptedAggregates[] = {"COUNT", "COUNT_DISTINCT", "SUM", "AVG", "MIN", "MAX"};
// Only the operator's name is checked; whether the comparator suits it is left to Superset.
constexpr std::string_view kAcceptedOperators[] = {
    "==", "!=", ">", "<", ">=", "<=", "IN", "NOT IN", "LIKE", "ILIKE", "IS NULL", "IS NOT NULL", "IS TRUE", "IS FALSE",
    "TEMPORAL_RANGE"};

// Compares exactly. None of the lists holds an empty text, so the "" that json_str gives for a
// missing or non-text member is refused without a test of its own.
template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  return std::ranges::find(list, name) != std::end(list);
}


// Missing and null count alike for the optional members.
bool absent(const nlohmann::json& value) { return value.is_null(); }

// The datasource number of "<number>__table": decimal digits with an
// optional leading "+", within 64 bits, not 0.
std::optional<std::uint64_t> table_datasource(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  // Splits at the first "__": "12__table" gives "12" and "table", while "12__query" and
  // "12__x__table" are refused because the rest is not exactly "table".
  const auto separator = text.find("__");
  if (separator == std::string_view::npos || text.substr(separator + 2) != "table") return std::nullopt;
  std::string_view digits = text.substr(0, separator);
  // std::from_chars takes no leading "+", so one is removed first. A second sign, as in "++5",
  // stays and fails the digit test below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  // The text is all digits by now, so an error means a number beyond 64 bits. "007__table" gives
  // 7, and "0__table" parses but is refused as 0.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || number == 0) return std::nullopt;
  return number;
}

// A saved metric's name, or a simple aggregate of one column.
bool accepted_metric(const nlohmann::json& metric) {
  if (metric.is_string()) {
    const std::size_t bytes = metric.get_ref<const std::string&>().size();
    return bytes >= 1 && bytes <= kMaxMetricNameBytes;
  }
  if (!metric.is_object()) return false;
  // A SUM over the column "amount" passes; a COUNT with no column is refused, because the missing
  // column reads as an empty name. Other members of the metric, such as a label, are not looked at
  // and go along when the metric is copied into the query.
  return json_str(metric, "expressionType") == "SIMPLE" && listed(kAcceptedAggregates, json_str(metric, "aggregate")) &&
         !json_str(member_or_null(metric, "column"), "column_name").empty() &&
         absent(member_or_null(metric, "sqlExpression"));
}

// The query's filters, or none when a filter is not a simple WHERE
// comparison with a known operator.
std::optional<nlohmann::json> query_filters(const nlohmann::json& adhoc) {
  // An empty array means the chart has no filters and the rebuild goes on; nullopt means it must
  // be refused. Callers have to keep the two apart.
  nlohmann::json filters = nlohmann::json::array();
  if (absent(adhoc)) return filters;
  if (!adhoc.is_array()) return std::nullopt;
  for (const nlohmann::json& filter : adhoc) {
    const std::string_view subject = json_str(filter, "subject");
    const std::string_view op = json_str(filter, "operator");
    // One filter that does not qualify refuses the whole list. Skipping it would ask for data the
    // chart itself filters out, and the answer would look valid.
    if (json_str(filter, "expressionType") != "SIMPLE" || json_str(filter, "clause") != "WHERE" || subject.empty() ||
        !listed(kAcceptedOperators, op) || !absent(member_or_null(filter, "sqlExpression"))) {
      return std::nullopt;
    }
    // {"subject":"region","operator":"==","comparator":"EU"} becomes
    // {"col":"region","op":"==","val":"EU"}. An "IS NULL" filter without a comparator gets "val":
    // null.
    filters.push_back({{"col", subject}, {"op", op}, {"val", member_or_null(filter, "comparator")}});
  }
  return filters;
}

}  // namespace

// Refuses or completes, never returning a partly built request: the settings with no safe default
// are checked before the query is started, and a bad time range, granularity or row limit still
// ends the rebuild while it is being filled in.
Result<nlohmann::json> build_chart_query_context(const nlohmann::json& chart, std::uint64_t chart_id) {
  if (json_str(chart, "viz_type") != kBigNumber) return fail(chart_query_not_rebuildable());
  // "params" is JSON held as text inside the record, so it needs a parse of its own, under the
  // same nesting cap as the replies.
  auto parsed = tesmora::json::parse_lenient(json_str(chart, "params"), kMaxServiceJsonDepth);
  if (!parsed || !parsed->is_object()) return fail(chart_query_not_rebuildable());
  nlohmann::json settings = std::move(*parsed);
  for (const auto& member : settings.items()) {
    if (!listed(kAcceptedSettings, member.key())) return fail(chart_query_not_rebuildable());
  }
  // The record and its settings each carry a "viz_type", and both have to name the big number;
  // settings left over from another chart type are refused here.
  if (json_str(settings, "viz_type") != kBigNumber) return fail(chart_query_not_rebuildable());
  const auto datasource = table_datasource(member_or_null(settings, "datasource"));
  if (!datasource) return fail(chart_query_not_rebuildable());
  const nlohmann::json metric = member_or_null(settings, "metric");
  if (!accepted_metric(metric)) return fail(chart_query_not_rebuildable());
  auto filters = query_filters(member_or_null(settings, "adhoc_filters"));
  if (!filters) return fail(chart_query_not_rebuildable());

  nlohmann::json query = {{"columns", nlohmann::json::array()},
                          {"extras", {{"having", ""}, {"where", ""}}},
                          {"filters", std::move(*filters)},
                          {"metrics", nlohmann::json::array({metric})},
                          {"order_desc", true},
                          {"row_limit", kMaxQueryRows}};
  // Pairs each setting with its key in the query: "granularity_sqla" is sent as "granularity",
  // "time_range" keeps its name. A missing or null setting leaves the key out altogether.
  constexpr std::pair<const char*, const char*> kCopiedTexts[] = {{"time_range", "time_range"},
                                                                  {"granularity_sqla", "granularity"}};
  for (const auto& [setting, key] : kCopiedTexts) {
    const nlohmann::json value = member_or_null(settings, setting);
    if (absent(value)) continue;
    if (!value.is_string()) return fail(chart_query_not_rebuildable());
    query[key] = value;
  }
  // A limit of 50 stays 50, 5000 becomes 200, and a missing or null one keeps the 200 set above.
  // 0, -1 or the text "50" refuses the chart. Only the query is capped; "form_data" keeps the
  // limit as saved.
  if (const nlohmann::json limit = member_or_null(settings, "row_limit"); !absent(limit)) {
    const auto rows = positive_json_integer(limit);
    if (!rows) return fail(chart_query_not_rebuildable());
    query["row_limit"] = std::min(*rows, kMaxQueryRows);
  }
  // Replaces whatever "slice_id" was saved, so the request names the chart that was asked for. It
  // has to be set before `settings` is moved into "form_data" below.
  settings["slice_id"] = chart_id;
  return nlohmann::json{{"datasource", {{"id", *datasource}, {"type", "table"}}},
                        {"force", false},
                        {"form_data", std::move(settings)},
                        {"queries", nlohmann::json::array({std::move(query)})},
                        {"result_format", "json"},
                        {"result_type", "full"}};
}

}  // namespace tesmora::workspace::assistant::extensions::superset
