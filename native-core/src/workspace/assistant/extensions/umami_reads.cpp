// The Umami read: the tracked websites, and for one website its traffic
// totals, its most visited pages or its referrers over the last 1, 7 or 30
// days. GETs only, with the credential as a Bearer token.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/assistant/extensions/extension_errors.hpp"
#include "workspace/assistant/extensions/service_reads.hpp"
#include "workspace/assistant/extensions/service_request.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;
constexpr std::size_t kMaxMetricRows = 20;
// The traffic totals of a stats reply, in the order their rows are given.
constexpr const char* kTrafficTotals[] = {"visitors", "pageviews", "visits", "bounces", "totaltime"};

// The request's "days" when it is the JSON integer 1, 7 or 30.
std::optional<std::int64_t> period_days(const nlohmann::json& data) {
  const nlohmann::json days = member_or_null(data, "days");
  if (!days.is_number_integer()) return std::nullopt;
  // Signed as built in code, unsigned as parsed; a value past the signed
  // range reads negative here and is refused with the rest.
  const auto value = days.get<std::int64_t>();
  if (value == 1 || value == 7 || value == 30) return value;
  return std::nullopt;
}

// The stats reply's totals that it gives, each a value that may come as an
// object {"value", "prev"} or as a plain number.
std::vector<nlohmann::json> traffic_rows(const nlohmann::json& reply) {
  std::vector<nlohmann::json> rows;
  for (const char* name : kTrafficTotals) {
    const nlohmann::json total = member_or_null(reply, name);
    if (total.is_null()) continue;
    const nlohmann::json* value = find_json_member(total, "value");
    rows.push_back({{"metric", name},
                    {"previous", member_or_null(total, "prev")},
                    {"value", value != nullptr ? *value : total}});
  }
  return rows;
}

}  // namespace

Result<ServiceReadResult> read_umami(ServiceClient client, const nlohmann::json& connection,
                                     std::string_view credential, std::string_view resource, const nlohmann::json& data,
                                     std::uint64_t unix_seconds_now) {
  ServiceReadResult result;
  if (resource == "websites") {
    auto reply = service_get(client, connection, "umami", credential, "api/websites",
                             {{"page", "1"}, {"pageSize", "20"}});
    if (!reply) return fail(reply.error());
    result.rows = pick_item_fields(*reply, {"id", "name", "domain"});
    return result;
  }
  if (resource != "stats" && resource != "pages" && resource != "referrers") {
    return fail(umami_resource_unknown());
  }
  auto website = check_selection_id(json_str(data, "website_id"), "website");
  if (!website) return fail(website.error());
  const auto days = period_days(data);
  if (!days) return fail(invalid_period_choice());

  const auto end = static_cast<std::int64_t>(unix_seconds_now) * 1000;
  const std::int64_t start = end - *days * kMillisPerDay;
  result.period.get() = {{"days", *days}, {"end_at", end}, {"start_at", start}};
  const std::string base = "api/websites/" + *website;
  QueryPairs query = {{"startAt", std::to_string(start)}, {"endAt", std::to_string(end)}};

  if (resource == "stats") {
    auto reply = service_get(client, connection, "umami", credential, base + "/stats", query);
    if (!reply) return fail(reply.error());
    result.rows = traffic_rows(*reply);
    return result;
  }
  query.emplace_back("type", resource == "pages" ? "path" : "referrer");
  query.emplace_back("limit", "20");
  auto reply = service_get(client, connection, "umami", credential, base + "/metrics", query);
  if (!reply) return fail(reply.error());
  for (const nlohmann::json& item : response_items(*reply)) {
    if (result.rows.size() == kMaxMetricRows) break;
    result.rows.push_back({{"name", member_or_null(item, "x")}, {"views", member_or_null(item, "y")}});
  }
  return result;
}

}  // namespace tesmora::workspace::assistant::extensions
