/*
 * Answers each POST to /mcp by one path through handle(): copy the scenario, check the token, pick
 * the reply by the JSON-RPC method, then send it whole, padded or as an event stream. Requests run
 * on the server's threads while a test may call configure(), so the two share scenario_ only under
 * mu_.
 */
#include "fakes/mcp_fake.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "fakes/service_switches.hpp"

namespace tesmora::testing {
namespace {

constexpr std::size_t kEndlessCapBytes = 8'000'000;

// `body` padded inside its "result" to exactly `bytes` bytes.
std::string padded_reply(nlohmann::json reply, std::size_t bytes) {
  // The empty member goes in first so that its name and quotes are counted in `bare`; each 'x'
  // then adds exactly one byte. With a bare reply of 200 bytes and `bytes` 1,000, the pad is 800
  // long. `bytes` must not be below the bare size.
  reply["result"]["pad"] = "";
  const std::string bare = reply.dump();
  reply["result"]["pad"] = std::string(bytes - bare.size(), 'x');
  return reply.dump();
}

// Sends `body` in pieces of 1,000 bytes, so the client reads many chunks.
void send_in_pieces(httplib::Response& response, std::string body, const char* content_type) {
  // The provider runs after the handler has returned, so it must own the body.
  auto shared = std::make_shared<std::string>(std::move(body));
  response.set_chunked_content_provider(content_type, [shared](std::size_t offset, httplib::DataSink& sink) {
    // `offset` counts the bytes already written: a body of 2,500 goes out as 1,000, 1,000 and 500,
    // and the call at 2,500 ends the reply.
    if (offset >= shared->size()) {
      sink.done();
      return true;
    }
    const std::size_t n = std::min<std::size_t>(1'000, shared->size() - offset);
    return sink.write(shared->data() + offset, n);
  });
}

}  // namespace

McpFake::McpFake() {
  server_.route("POST", "/mcp", [this](const auto& q, auto& r) { handle(q, r); });
}

void McpFake::configure(const Scenario& scenario) {
  std::lock_guard lock(mu_);
  scenario_ = scenario;
}

void McpFake::handle(const httplib::Request& request, httplib::Response& response) {
  Scenario s;
  {
    // One copy per request, so a configure() meanwhile cannot mix two scenarios in one answer.
    std::lock_guard lock(mu_);
    s = scenario_;
  }
  if (bearer_token(request) != s.token) {
    response.status = 401;
    return;
  }
  // Parsing without exceptions turns malformed JSON into a non-object, which ends as method "" and
  // status 400.
  const nlohmann::json message = nlohmann::json::parse(request.body, nullptr, false);
  const std::string method = message.is_object() ? message.value("method", "") : "";
  nlohmann::json reply;
  if (method == "initialize") {
    if (s.initialize_status != 200) {
      response.status = s.initialize_status;
      return;
    }
    nlohmann::json result = {{"capabilities", {{"tools", nlohmann::json::object()}}},
                             {"serverInfo", {{"name", "mail"}}}};
    if (s.protocol_version) result["protocolVersion"] = *s.protocol_version;
    // The id is fixed, not taken from the request: 1 here and 2 for a tool call.
    reply = {{"id", 1}, {"jsonrpc", "2.0"}, {"result", result}};
    if (s.session_id) response.set_header("Mcp-Session-Id", *s.session_id);
  } else if (method == "notifications/initialized") {
    response.status = s.notification_status;
    return;
  } else if (method == "tools/call") {
    const nlohmann::json params = message.value("params", nlohmann::json::object());
    if (s.rpc_error) {
      reply = {{"error", {{"code", -32602}, {"message", "bad id"}}}, {"id", 2}, {"jsonrpc", "2.0"}};
    } else {
      reply = {{"id", 2},
               {"jsonrpc", "2.0"},
               {"result",
                {{"content", {{{"text", "Hello from the mailbox"}, {"type", "text"}}}},
                 {"echo",
                  {{"arguments", params.value("arguments", nlohmann::json())},
                   {"name", params.value("name", nlohmann::json())}}},
                 {"isError", s.is_error}}}};
    }
    // Tested first, so `endless` wins over the padded and the plain forms.
    if (s.endless) {
      response.set_chunked_content_provider("text/event-stream", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset > kEndlessCapBytes || !sink.is_writable()) return false;
        const std::string event =
            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n";
        return sink.write(event.data(), event.size());
      });
      return;
    }
    if (s.tool_reply_bytes) {
      send_in_pieces(response, padded_reply(reply, *s.tool_reply_bytes), "application/json");
      return;
    }
  } else {
    response.status = 400;
    return;
  }
  if (!s.event_stream) {
    send_in_pieces(response, reply.dump(), "application/json");
    return;
  }
  std::string stream = ": a comment\n\n";
  if (s.progress_first) {
    stream += "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n";
  }
  // CRLF and LF endings are mixed within one event on purpose of the format, which allows both;
  // without the final newline the stream stops right after the JSON, with no blank line to close
  // the event.
  stream += "event: message\r\nid: 1\r\ndata: " + reply.dump();
  if (s.final_newline) stream += "\n\n";
  send_in_pieces(response, stream, "text/event-stream");
}

}  // namespace tesmora::testing
