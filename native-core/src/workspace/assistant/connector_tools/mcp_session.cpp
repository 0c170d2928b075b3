/*
 * Speaks the client side of MCP over HTTP: an initialize request, the initialized notification,
 * then a tool call. Opening a session yields the endpoint, token, protocol version and optional
 * session id, which the later requests send back as headers. Both requests that expect an answer
 * go through read_mcp_reply, which stops the transfer as soon as the message is there. The
 * notification needs only its status.
 */
#include "workspace/assistant/connector_tools/mcp_session.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/assistant/connector_tools/connector_tool_errors.hpp"
#include "workspace/assistant/connector_tools/mcp_reply.hpp"
#include "workspace/assistant/extensions/service_request.hpp"
#include "workspace/assistant/provider_http.hpp"

namespace tesmora::workspace::assistant::connectors {
namespace {

// Offers both forms that McpReplyReader can read.
constexpr std::string_view kAccept = "application/json, text/event-stream";

// Guards values the server chose before they are sent back as headers: a line break or other
// control byte is refused. An empty text passes.
bool visible_ascii(std::string_view text, bool tabs) {
  return std::ranges::all_of(text, [tabs](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 32 && byte <= 126) || (tabs && c == '\t');
  });
}

// The POST of `body` with the session's headers; `session` none: the
// initialize request's. Every view stays valid while `authorization` and
// the arguments live.
http::Request session_request(std::string_view endpoint, const SecretString& authorization,
                              const McpSession* session, const std::string& body) {
  http::Request request{.method = http::Method::post, .url = std::string(endpoint)};
  request.headers = {{"Authorization", authorization.view()}, {"Accept", kAccept}};
  // The initialize request has no session yet, so it goes out without the version and session id
  // headers.
  if (session) {
    request.headers.push_back({"MCP-Protocol-Version", session->protocol_version});
    if (session->session_id) request.headers.push_back({"Mcp-Session-Id", *session->session_id});
  }
  request.body = body;
  request.content_type = "application/json";
  return request;
}

}  // namespace

Result<nlohmann::json> read_mcp_reply(http::HttpClient& client, const http::Request& request,
                                      http::ResponseHead* head) {
  McpReplyReader reader;
  http::ResponseHead received;
  bool got_head = false;
  bool too_large = false;
  const http::StreamHandler handler{
      .on_head =
          [&](const http::ResponseHead& h) {
            // Copied, because the head is needed after the transfer, for the status check and for
            // the caller.
            received = h;
            got_head = true;
            // The body of an answer outside 2xx is not read; its status alone makes the error.
            return h.status >= 200 && h.status <= 299;
          },
      .on_data =
          [&](std::string_view chunk) {
            if (!reader.feed(chunk)) {
              too_large = true;
              return false;
            }
            // Stops once the message is complete; an event stream may otherwise stay open long
            // after it.
            return reader.message() == nullptr;
          },
  };
  auto status = client.stream(request, handler);
  if (head) *head = received;
  // The checks below run in this order because the handlers end transfers themselves, which can
  // look like a failed stream. A refused status, a found message and an oversized body are
  // therefore settled before `status` is trusted.
  if (got_head && (received.status < 200 || received.status > 299)) return fail(provider_status_error(received.status));
  if (reader.message()) return *reader.message();
  if (too_large) return fail(fastmail_response_too_large());
  if (!status) return fail(provider_network_error());
  // Reached only when the body ended normally, so a line cut off by a broken connection is never
  // judged as the last one.
  reader.finish();
  if (reader.message()) return *reader.message();
  return fail(fastmail_protocol());
}

Result<McpSession> open_mcp_session(http::HttpClient& client, std::string_view endpoint, std::string_view token) {
  if (!extensions::fits_header_value(token)) return fail(provider_network_error());
  McpSession session{.endpoint = std::string(endpoint), .token = SecretString(token)};
  // Kept in a named local, as is each body, because the requests below hold views of them.
  const SecretString authorization = bearer_authorization(token);

  const nlohmann::json initialize = {{"jsonrpc", "2.0"},
                                     {"id", 1},
                                     {"method", "initialize"},
                                     {"params",
                                      {{"protocolVersion", kMcpProtocolVersion},
                                       {"capabilities", nlohmann::json::object()},
                                       {"clientInfo", {{"name", "Tesmora"}, {"version", "0.4.0"}}}}}};
  const std::string initialize_body = initialize.dump();
  http::ResponseHead head;
  auto reply = read_mcp_reply(client, session_request(endpoint, authorization, nullptr, initialize_body), &head);
  if (!reply) return fail(reply.error());
  // A missing or unfit session id is no error: the session goes on and the header is left out.
  if (auto id = head.header("mcp-session-id"); id && visible_ascii(*id, /*tabs=*/true)) {
    session.session_id = std::string(*id);
  }
  // Our own version stands unless the server names another in visible ASCII; the notification and
  // the tool call then carry the server's choice.
  session.protocol_version = kMcpProtocolVersion;
  const nlohmann::json& version = member_or_null(member_or_null(*reply, "result"), "protocolVersion");
  if (version.is_string() && visible_ascii(version.get_ref<const std::string&>(), /*tabs=*/false)) {
    session.protocol_version = version.get<std::string>();
  }

  // A JSON-RPC notification has no id and gets no reply message, so the transfer ends at the head.
  const std::string notification = nlohmann::json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump();
  long status = 0;
  const http::StreamHandler head_only{.on_head =
                                          [&](const http::ResponseHead& h) {
                                            status = h.status;
                                            return false;
                                          },
                                      .on_data = [](std::string_view) { return false; }};
  auto sent = client.stream(session_request(endpoint, authorization, &session, notification), head_only);
  // Still zero means that no head arrived; a refused notification has a status and gets its own
  // error below.
  if (status == 0) return fail(provider_network_error());
  (void)sent;  // stopped after the head on purpose
  if (status < 200 || status > 299) {
    return fail(fastmail_initialize_failed());
  }
  return session;
}

Result<nlohmann::json> call_mcp_tool(http::HttpClient& client, const McpSession& session, std::string_view tool,
                                     const nlohmann::json& arguments) {
  // Built anew from the session's token, since the session does not keep the header value.
  const SecretString authorization = bearer_authorization(session.token.view());
  // The id 2 follows the initialize request's 1; read_mail opens a new session for each read, so
  // it is used once per session.
  const std::string body = nlohmann::json{{"jsonrpc", "2.0"},
                                          {"id", 2},
                                          {"method", "tools/call"},
                                          {"params", {{"name", tool}, {"arguments", arguments}}}}
                               .dump();
  auto reply = read_mcp_reply(client, session_request(session.endpoint, authorization, &session, body));
  if (!reply) return fail(reply.error());
  // The reader accepts any JSON value as a whole body; one that is not an object, such as [1],
  // yields a null result here, not an error.
  if (!reply->is_object()) return nlohmann::json();
  if (find_json_member(*reply, "error") != nullptr) return fail(fastmail_read_refused());
  nlohmann::json result = member_or_null(*reply, "result");
  // A tool that ran and failed reports it inside a normal result, so the absence of "error" alone
  // does not mean success.
  if (member_is_true(result, "isError")) return fail(fastmail_read_refused());
  return result;
}

}  // namespace tesmora::workspace::assistant::connectors
