/*
 * Sends one authenticated request to an extension service and turns the reply into parsed JSON or
 * a single error. The three public senders build the address from the saved connection and the
 * path, and stop there if service_url refuses it, before the credential is used.
 * send_with_credential then adds the timeout, any body and the service's own header, and
 * read_service_reply sorts the reply by status. Nothing is kept between calls.
 */
#include "workspace/assistant/extensions/service_request.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/form.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"
#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "workspace/assistant/extensions/extension_errors.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"
#include "workspace/assistant/provider_http.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

// Gives a size limit to just those statuses whose body read_service_reply goes on to use: 2xx for
// the JSON and 400 for its message. status_error decides by the number alone, so the rest get
// none.
std::optional<std::size_t> body_limit(long status) {
  if (status >= 200 && status <= 299) return kMaxServiceBodyBytes;
  if (status == 400) return kMaxServiceErrorBodyBytes;
  return std::nullopt;
}

// A status 400 reply: Superset names the missing query context of a chart
// that was never saved with one; every other 400 is about the selection.
Error bad_request_error(std::string_view body) {
  // A body that does not parse becomes JSON null, so the parse failure is not reported in place of
  // the 400.
  const auto value = json::parse_lenient(body, kMaxServiceJsonDepth).value_or(nullptr);
  // Lowercasing lets "Query context is missing" match the first search below, and "query_context"
  // matches the second; a message such as "Bad filter" matches neither and becomes
  // service_selection.
  const std::string message = ascii_lowercase(json_str(value, "message"));
  const bool names_query_context = message.find("query context") != std::string::npos ||
                                   message.find("query_context") != std::string::npos;
  return names_query_context ? chart_query_not_saved() : service_selection();
}

// Expects a status that is neither 2xx nor 400, since read_service_reply handles those first; a
// 2xx passed here would come out as service_unavailable.
Error status_error(long status) {
  switch (status) {
    case 401:
      return service_rejected();
    case 403:
      return service_forbidden();
    case 404:
      return service_not_found();
    case 429:
      return service_rate_limit();
    default:
      return service_unavailable();
  }
}

}  // namespace

// Refuses control bytes other than tab, above all CR and LF, which could end the header line
// early. The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
// negative, fall below 0x20 and be refused.
bool fits_header_value(std::string_view credential) {
  return std::ranges::none_of(credential, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

Result<nlohmann::json> read_service_reply(http::HttpClient& client, const http::Request& request) {
  auto response = read_provider_body(client, request, body_limit);
  if (!response) return fail(response.error());
  const long status = response->head.status;
  // Must come before the general status check, which would turn a 400 into service_unavailable and
  // lose the message in its body.
  if (status == 400) return fail(bad_request_error(response->body.view()));
  if (status < 200 || status > 299) return fail(status_error(status));
  auto value = json::parse_lenient(response->body.view(), kMaxServiceJsonDepth);
  if (!value) return fail(service_response());
  return std::move(*value);
}

namespace {

// Sends `url` with `credential` presented the service's way (see service_get).
Result<nlohmann::json> send_with_credential(ServiceClient client, http::Method method, std::string url,
                                            std::string_view service_id, std::string_view credential,
                                            std::optional<std::string_view> json_body = std::nullopt) {
  // Checked before the request is built, so an unfit credential is never sent; the caller sees the
  // same error as for a network failure.
  if (!fits_header_value(credential)) return fail(provider_network_error());
  // The header below takes a view of this buffer, so it lives at function scope: declared inside
  // the else branch, it would be gone before the request is sent.
  SecretString bearer;
  http::Request request{.method = method, .url = std::move(url)};
  request.total_timeout = client.timeout;
  // Tests whether a body was given, not whether it has content: an empty text from
  // service_post_json still sets the content type, while service_get and service_post_empty leave
  // both fields alone.
  if (json_body) {
    request.body = *json_body;
    request.content_type = "application/json";
  }
  if (service_id == "plane") {
    request.headers.push_back({"X-API-Key", credential});
  } else {
    bearer.append("Bearer ");
    bearer.append(credential);
    request.headers.push_back({"Authorization", bearer.view()});
  }
  return read_service_reply(client.http, request);
}

}  // namespace

Result<nlohmann::json> service_get(ServiceClient client, const nlohmann::json& connection,
                                   std::string_view service_id, std::string_view credential, std::string_view path,
                                   const QueryPairs& query) {
  auto url = service_url(connection, path);
  if (!url) return fail(url.error());
  // The first pair always gets "?", so the path must not carry a query of its own. per_page=20 and
  // cursor=abc append "?per_page=20&cursor=abc"; an empty list leaves the address as it is.
  for (std::size_t i = 0; i < query.size(); ++i) {
    url->append(i == 0 ? "?" : "&");
    url->append(form_urlencode(query[i].first));
    url->append("=");
    url->append(form_urlencode(query[i].second));
  }
  return send_with_credential(client, http::Method::get, std::move(*url), service_id, credential);
}

Result<nlohmann::json> service_post_empty(ServiceClient client, const nlohmann::json& connection,
                                          std::string_view service_id, std::string_view credential,
                                          std::string_view path) {
  auto url = service_url(connection, path);
  if (!url) return fail(url.error());
  return send_with_credential(client, http::Method::post, std::move(*url), service_id, credential);
}

// The body is passed on as given, without a check that it is JSON, so the caller has to serialise
// it first.
Result<nlohmann::json> service_post_json(ServiceClient client, const nlohmann::json& connection,
                                         std::string_view service_id, std::string_view credential,
                                         std::string_view path, std::string_view body) {
  auto url = service_url(connection, path);
  if (!url) return fail(url.error());
  return send_with_credential(client, http::Method::post, std::move(*url), service_id, credential, body);
}

}  // namespace tesmora::workspace::assistant::extensions
