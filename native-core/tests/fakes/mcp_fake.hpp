// A fake of the mail service's MCP endpoint on 127.0.0.1 over TLS:
//   POST /mcp   JSON-RPC 2.0 by the body's "method": "initialize" answers
//               its result (protocolVersion, capabilities, serverInfo) and,
//               when set, an "mcp-session-id" header;
//               "notifications/initialized" answers notification_status with
//               no body; "tools/call" answers a tool result that echoes the
//               call: {"content":[{"text":…,"type":"text"}],"echo":{"arguments":…,
//               "name":…},"isError":false}.
// A wrong or missing Bearer token gets 401. Switches in Scenario give the
// reply forms and failures a real endpoint can show; every request is logged
// (server().requests()).
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/loopback_server.hpp"

namespace tesmora::testing {

class McpFake {
 public:
  struct Scenario {
    std::string token = "fm-mail-token-0001";
    // Replies as a server-sent event stream instead of one JSON body.
    bool event_stream = false;
    // The initialize reply's "mcp-session-id"; none: no header.
    std::optional<std::string> session_id = "mcp-session-7";
    // The initialize result's protocolVersion; none: left out.
    std::optional<std::string> protocol_version = "2025-03-26";
    // Event stream: a progress notification event before the tool result.
    bool progress_first = false;
    // Event stream: the last data line ends with a line feed.
    bool final_newline = true;
    // The tool call's JSON body padded to exactly this many bytes.
    std::optional<std::size_t> tool_reply_bytes;
    // The tool call answers progress events for ever (until the client
    // leaves or 8 MB have gone).
    bool endless = false;
    int initialize_status = 200;
    int notification_status = 202;
    bool is_error = false;   // the tool result's isError is true
    bool rpc_error = false;  // the tool call answers a JSON-RPC error
  };

  McpFake();
  McpFake(const McpFake&) = delete;
  McpFake& operator=(const McpFake&) = delete;

  void configure(const Scenario& scenario);
  LoopbackServer& server() { return server_; }
  // origin() + "/mcp"
  std::string endpoint() const { return server_.origin() + "/mcp"; }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }

 private:
  void handle(const httplib::Request& request, httplib::Response& response);

  LoopbackServer server_;
  mutable std::mutex mu_;  // guards scenario_
  Scenario scenario_;
};

}  // namespace tesmora::testing
