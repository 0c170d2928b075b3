// The Superset read: the first page of charts or dashboards, or the data of
// one saved chart. Chart data comes from the chart's saved query context
// (GET api/v1/chart/<id>/data/). Only when Superset answers that the chart
// has none is the query rebuilt from the chart's settings
// (build_chart_query_context) and asked for with one POST of
// api/v1/chart/data, which reads data and changes nothing. Every other
// failure ends the read as it came.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/assistant/extensions/extension_errors.hpp"
#include "workspace/assistant/extensions/service_reads.hpp"
#include "workspace/assistant/extensions/service_request.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"
#include "workspace/assistant/extensions/superset/chart_query_context.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

constexpr std::uint64_t kListPageSize = 20;
const std::vector<std::string_view> kKeptMembers = {"id",          "dashboard_title", "slice_name", "viz_type",
                                                    "description", "changed_on_utc",  "published"};



Result<ServiceReadResult> read_list(ServiceClient client, const nlohmann::json& connection,
                                    std::string_view credential, const std::string& path) {
  auto reply = service_get(client, connection, "superset", credential, path, {{"q", "(page:0,page_size:20)"}});
  if (!reply) return fail(reply.error());
  const nlohmann::json count = member_or_null(*reply, "count");
  const auto positive = positive_json_integer(count);
  ServiceReadResult result;
  result.rows = pick_item_fields(*reply, kKeptMembers);
  result.pagination.get() = {
      {"has_more", positive && *positive > kListPageSize}, {"page_size", kListPageSize}, {"total", count}};
  return result;
}

// The data of one chart, by the saved query context or, when Superset says
// the chart has none, by the query rebuilt from its settings.
Result<ServiceReadResult> read_chart_data(ServiceClient client, const nlohmann::json& connection,
                                          std::string_view credential, const nlohmann::json& data) {
  const auto chart_id = positive_json_integer(member_or_null(data, "chart_id"));
  if (!chart_id) return fail(chart_id_missing());
  const std::string chart_path = "api/v1/chart/" + std::to_string(*chart_id);

  std::string_view mode = "saved_query_context";
  auto reply = service_get(client, connection, "superset", credential, chart_path + "/data/",
                           {{"format", "json"}, {"type", "full"}});
  if (!reply && reply.error().code == "chart_query_not_saved") {
    auto chart = service_get(client, connection, "superset", credential, chart_path);
    if (!chart) return fail(chart.error());
    auto body = superset::build_chart_query_context(member_or_null(*chart, "result"), *chart_id);
    if (!body) return fail(body.error());
    reply = service_post_json(client, connection, "superset", credential, "api/v1/chart/data", body->dump());
    mode = "saved_chart_settings";
  }
  if (!reply) return fail(reply.error());

  const nlohmann::json results = member_or_null(*reply, "result");
  if (!results.is_array() || results.size() != 1) return fail(chart_result_incomplete());
  const nlohmann::json& only = results[0];
  const nlohmann::json rows = member_or_null(only, "data");
  if (json_str(only, "status") == "failed" || member_or_null(only, "error").is_string() ||
      !rows.is_array()) {
    return fail(chart_query_failed());
  }
  ServiceReadResult result;
  result.rows.assign(rows.begin(), rows.end());
  result.query_source.get() = {{"chart_id", *chart_id},
                               {"mode", mode},
                               {"scope", "Standalone chart settings; dashboard filters are not applied."}};
  return result;
}

}  // namespace

Result<ServiceReadResult> read_superset(ServiceClient client, const nlohmann::json& connection,
                                        std::string_view credential, std::string_view resource,
                                        const nlohmann::json& data) {
  if (resource == "charts") return read_list(client, connection, credential, "api/v1/chart/");
  if (resource == "dashboards") return read_list(client, connection, credential, "api/v1/dashboard/");
  if (resource == "chart_data") return read_chart_data(client, connection, credential, data);
  return fail(superset_resource_unknown());
}

}  // namespace tesmora::workspace::assistant::extensions
