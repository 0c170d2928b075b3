// The two operations every exchange with an extension service (Plane,
// Umami, Superset) passes through: one authenticated GET, and the reading of
// a service's reply into a JSON value or an error in the service's terms.
//
// Both block the calling thread until the reply is read or has failed; they
// hold no lock and share only the assistant's HTTP client, which any thread
// may use. Nothing is cached or retried.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "http/http_client.hpp"

namespace tesmora::workspace::assistant::extensions {

// The client service requests go out on, and the limit of each request
// from sending to the end of the reply's body (the assistant's
// service_request_timeout).
struct ServiceClient {
  http::HttpClient& http;
  std::chrono::milliseconds timeout;
};
// The largest body read of a success (2xx) reply and of a status 400 reply.
inline constexpr std::size_t kMaxServiceBodyBytes = 2'000'000;
inline constexpr std::size_t kMaxServiceErrorBodyBytes = 65'536;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// True when `credential` may go into a header value: no control byte
// (below 0x20 but tab, or 0x7F). The client itself refuses only CR, LF and
// NUL; the other control bytes have no business in a credential either.
bool fits_header_value(std::string_view credential);

// GET `path` (relative, e.g. "api/v1/dashboard/") on the service of
// `connection` (a parsed saved connection; only "base_url" is used), with
// `query` appended form-encoded in order (no "?" when empty), the
// client's time-out, and `credential` presented the service's way: "X-API-Key:
// <credential>" for the service id "plane", "Authorization: Bearer
// <credential>" for any other. An empty credential is sent as it is.
// Returns read_service_reply's result.
// Errors: invalid_origin (nothing sent); provider_network when the request
// gets no reply, also for a credential holding a control byte (anything below
// 0x20 but tab, or 0x7F), which is refused before anything is sent so that no
// credential can add header lines of its own; then those of
// read_service_reply.
[[nodiscard]] Result<nlohmann::json> service_get(ServiceClient client, const nlohmann::json& connection,
                                                 std::string_view service_id, std::string_view credential,
                                                 std::string_view path, const QueryPairs& query = {});

// POST `path` on the service of `connection` with no body, otherwise as
// service_get (no query). Umami's session check takes this form.
[[nodiscard]] Result<nlohmann::json> service_post_empty(ServiceClient client, const nlohmann::json& connection,
                                                        std::string_view service_id, std::string_view credential,
                                                        std::string_view path);

// POST `path` on the service of `connection` with `body` (JSON text) sent as
// application/json, otherwise as service_get (no query). Superset's chart
// data request takes this form; it asks for data and changes nothing.
[[nodiscard]] Result<nlohmann::json> service_post_json(ServiceClient client, const nlohmann::json& connection,
                                                       std::string_view service_id, std::string_view credential,
                                                       std::string_view path, std::string_view body);

// Sends `request` and reads the reply, by its status alone:
//   2xx  the body (at most 2,000,000 bytes) as JSON; not JSON, an empty
//        body or nesting deeper than 256 levels: service_response;
//   400  the body (at most 65,536 bytes): chart_query_not_saved when its
//        "message" text names "query context" or "query_context" in any ASCII
//        case, else service_selection;
//   401 service_auth, 403 service_forbidden, 404 service_not_found,
//   429 service_rate_limit, any other status service_unavailable; these
//        bodies are never read.
// A body over its limit gives provider_response_size; no reply or a body
// that breaks off gives provider_network. Redirects are not followed.
[[nodiscard]] Result<nlohmann::json> read_service_reply(http::HttpClient& client, const http::Request& request);

}  // namespace tesmora::workspace::assistant::extensions
