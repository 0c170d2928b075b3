// One short session with the mail service's MCP endpoint (Streamable HTTP,
// protocol revision "2025-03-26", JSON-RPC 2.0): initialize, the initialized
// notification, exactly one tool call; then the session is dropped without
// a request to end it. Every request is a POST to the endpoint on the
// assistant's client, with the client's own time-outs.
//
// Headers of every request: Authorization "Bearer <token>", Accept
// "application/json, text/event-stream", Content-Type "application/json";
// after initialize also MCP-Protocol-Version and, when the server gave one,
// Mcp-Session-Id.
//
// Blocks the calling thread; holds no lock. Nothing is logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "http/http_client.hpp"

namespace tesmora::workspace::assistant::connectors {

inline constexpr std::string_view kMcpProtocolVersion = "2025-03-26";

struct McpSession {
  std::string endpoint;
  SecretString token;
  // The initialize reply's "mcp-session-id" when it is visible ASCII or
  // tabs; none otherwise.
  std::optional<std::string> session_id;
  // The protocolVersion the server answered when it is a text of visible
  // ASCII, so it can go into a header; otherwise "2025-03-26".
  std::string protocol_version;
};

// Sends initialize and the initialized notification.
// Errors: provider_network (also for a token that would add header lines);
// the status errors of provider_status_error and those of read_mcp_reply
// for the initialize reply; fastmail_initialize when the notification is
// answered outside 2xx.
[[nodiscard]] Result<McpSession> open_mcp_session(http::HttpClient& client, std::string_view endpoint,
                                                  std::string_view token);

// Calls `tool` with `arguments` and answers the message's "result" (null
// when absent). Errors: those of read_mcp_reply; fastmail_read for a
// JSON-RPC error or a result whose "isError" is true.
[[nodiscard]] Result<nlohmann::json> call_mcp_tool(http::HttpClient& client, const McpSession& session,
                                                   std::string_view tool, const nlohmann::json& arguments);

// Sends `request` and reads its reply with McpReplyReader; `head`, when
// given, receives the reply's status and headers.
// Errors: a status outside 2xx by provider_status_error (body unread);
// provider_network; fastmail_response_size beyond 2,000,000 bytes;
// fastmail_protocol when the body ends without a message.
[[nodiscard]] Result<nlohmann::json> read_mcp_reply(http::HttpClient& client, const http::Request& request,
                                                    http::ResponseHead* head = nullptr);

}  // namespace tesmora::workspace::assistant::connectors
