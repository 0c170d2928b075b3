// The service reads behind read_extension_service: each asks one service
// (Superset, Umami, Plane) for the resource a request names and hands back
// its rows and notes, which the frame then bounds and shapes into the reply.
// Every read is read-only towards the service: GETs only, and for Superset
// chart data one POST that asks for data.
//
// Each takes a parsed saved connection (its "base_url", and for Plane its
// "workspace"), the credential to present and the request data; it blocks
// the calling thread on its requests, one after another, and holds no lock.
// Errors are returned as values; the first failure ends the read.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "json/any_value.hpp"
#include "workspace/assistant/extensions/service_request.hpp"

namespace tesmora::workspace::assistant::extensions {

// What a service read found. The JSON members are null when the read has
// nothing to say about them.
struct ServiceReadResult {
  std::vector<nlohmann::json> rows;  // in the service's order, not yet bounded
  json::AnyValue pagination;
  json::AnyValue period;
  json::AnyValue query_source;
};

// Umami: "websites", or the "stats", "pages" and "referrers" of the website
// "website_id" over "days" (1, 7 or 30) days ending at `unix_seconds_now`.
// Errors: read_only, invalid_selection "Choose a valid website.",
// invalid_period (all before any request); those of service_get.
[[nodiscard]] Result<ServiceReadResult> read_umami(ServiceClient client, const nlohmann::json& connection,
                                                   std::string_view credential, std::string_view resource,
                                                   const nlohmann::json& data, std::uint64_t unix_seconds_now);

// Plane: the "projects" of the connection's workspace, or the "issues"
// (tasks) of the project "project_id", one page of 20 at the page's
// "cursor", their states named. Errors: invalid_selection for the workspace
// (checked first) or the project, read_only, invalid_cursor; those of
// service_get.
[[nodiscard]] Result<ServiceReadResult> read_plane(ServiceClient client, const nlohmann::json& connection,
                                                   std::string_view credential, std::string_view resource,
                                                   const nlohmann::json& data);

// Superset: the first page of "charts" or "dashboards", or the
// "chart_data" of the chart "chart_id". See superset/superset_reads.cpp.
// Errors: read_only, invalid_selection, chart_query_not_saved,
// chart_unavailable; those of service_get and service_post_json.
[[nodiscard]] Result<ServiceReadResult> read_superset(ServiceClient client, const nlohmann::json& connection,
                                                      std::string_view credential, std::string_view resource,
                                                      const nlohmann::json& data);

}  // namespace tesmora::workspace::assistant::extensions
