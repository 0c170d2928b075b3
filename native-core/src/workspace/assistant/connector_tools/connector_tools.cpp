// run_connector_tool: the reads of "assistant/read". Extension services go
// to their own reads; the mail (over MCP) and the CRM (over REST) of the
// Tavrimeno space are read here, with the saved token copied under the
// credentials lock and the lock released before anything is sent.
#include <nlohmann/json.hpp>

#include "core/secret.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "json/members.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/connector_tools/connector_tool_errors.hpp"
#include "workspace/assistant/connector_tools/mcp_session.hpp"
#include "workspace/assistant/extensions/catalogue.hpp"
#include "workspace/assistant/extensions/extension_reads.hpp"
#include "workspace/assistant/extensions/extension_requests.hpp"
#include "workspace/assistant/extensions/service_request.hpp"
#include "workspace/assistant/provider_http.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

// Counted in bytes after trimming: 500 pass, while 251 letters of two bytes each make 502 and are
// refused.
constexpr std::size_t kMaxQueryBytes = 500;
constexpr std::size_t kMaxMessageIdBytes = 200;
constexpr std::size_t kMailSearchLimit = 20;
// The most characters (Unicode scalar values) of a read handed to the page.
constexpr std::size_t kMaxReadChars = 30'000;

// The tool and its arguments are checked before the session is opened, so a refused request sends
// nothing to the mail service.
Result<nlohmann::json> read_mail(Assistant& assistant, std::string_view token, const nlohmann::json& data) {
  const std::string_view tool = json_str(data, "tool");
  nlohmann::json arguments;
  if (tool == "search_email") {
    const std::string_view query = trim_unicode_whitespace(json_str(data, "query"));
    if (query.size() > kMaxQueryBytes) return fail(connectors::mail_query_too_long());
    // A blank query lists the inbox instead of failing.
    arguments = {{"query", query.empty() ? std::string_view("in:inbox") : query}, {"limit", kMailSearchLimit}};
  } else if (tool == "read_email" || tool == "read_thread") {
    // Unlike the query, the id is not trimmed; its length is judged, and it is sent, exactly as
    // received.
    const std::string_view id = json_str(data, "id");
    if (id.empty() || id.size() > kMaxMessageIdBytes) {
      return fail(connectors::invalid_mail_id());
    }
    arguments = {{"id", id}};
  } else {
    return fail(connectors::mail_tool_unknown());
  }
  http::HttpClient& client = assistant.http();
  auto session = connectors::open_mcp_session(client, assistant.settings().mail_mcp_url, token);
  if (!session) return fail(session.error());
  return connectors::call_mcp_tool(client, *session, tool, arguments);
}

Result<nlohmann::json> read_crm(Assistant& assistant, std::string_view token, const nlohmann::json& data) {
  const std::string_view resource = json_str(data, "resource");
  // The resource becomes part of the URL path below, so only these three exact words may pass.
  if (resource != "people" && resource != "companies" && resource != "opportunities") {
    return fail(connectors::crm_resource_unknown());
  }
  // A token that cannot stand in a header is answered as a network error, as open_mcp_session does
  // for the mail token.
  if (!fits_header_value(token)) return fail(provider_network_error());
  // Must outlive the request, whose header holds only a view of it.
  const SecretString authorization = bearer_authorization(token);
  http::Request request{.method = http::Method::get,
                        .url = assistant.settings().crm_base_url + "/rest/" + std::string(resource) + "?limit=20"};
  request.headers.push_back({"Authorization", authorization.view()});
  return read_provider_json(assistant.http(), request);
}

// The reply the page shows: the result as indented JSON, cut to 30,000
// characters.
nlohmann::json connector_read(std::string_view connection, const nlohmann::json& result, std::string read_at) {
  // Ill-formed UTF-8 in the result is replaced, because dump would otherwise throw on it.
  // Non-ASCII characters are written as themselves, not as escapes, so each counts once towards
  // the limit.
  const std::string text = result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // Counts characters, not bytes: 30,000 characters of two bytes each are 60,000 bytes and stay
  // whole. Cut content may no longer parse as JSON, which is why the reply carries the flag.
  const bool truncated = count_scalar_values(text) > kMaxReadChars;
  return {{"connection", connection},
          {"content", truncated ? truncate_scalar_values(text, kMaxReadChars) : std::string_view(text)},
          {"read_at", std::move(read_at)},
          {"truncated", truncated}};
}

}  // namespace

Result<nlohmann::json> run_connector_tool(Assistant& assistant, std::string_view space_id, const nlohmann::json& data) {
  const std::string_view connection = json_str(data, "connection");
  // These services are handed the whole request before the space check below, which concerns mail
  // and CRM only.
  if (connection == "plane" || connection == "umami" || connection == "superset") {
    return read_extension_service(assistant, space_id, data);
  }
  if (space_id != kConnectorSpaceId || (connection != kMailConnectionId && connection != kCrmConnectionId)) {
    return fail(connectors::connection_not_in_space());
  }
  // Declared outside the block so that the copy outlives the lock.
  SecretString token;
  {
    // The inner block ends the lock's life. Held during the read, it would make
    // chatgpt_access_token and other users of the credentials wait for a slow service.
    auto held = read_assistant_credentials(assistant);
    if (!held) return fail(held.error());
    const auto& saved = held->credentials().connections;
    const auto found = saved.find(connection_key(space_id, connection));
    if (found == saved.end()) return fail(connectors::connection_token_missing());
    // Cloned, because `found` points into credentials that may change once the lock is gone.
    token = found->second.clone();
  }
  // The check above leaves only two connections, so whatever is not mail is the CRM.
  auto result = connection == kMailConnectionId ? read_mail(assistant, token.view(), data)
                                                : read_crm(assistant, token.view(), data);
  if (!result) return fail(result.error());
  // The time is read after the answer has arrived, so it marks the end of the read.
  return connector_read(connection, *result, format_rfc3339(assistant.now()));
}

}  // namespace tesmora::workspace::assistant::extensions
