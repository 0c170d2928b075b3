/*
 * Tests the MCP exchange behind a mail search, from cutting a reply out of raw bytes up to the
 * finished read. The reader tests feed McpReplyReader directly, in pieces of chosen sizes. The
 * session tests run a search against a fake server and check its log for the three requests in
 * order: initialize, the initialized notification, and the tool call. The initialize reply
 * supplies the headers of the two later requests, and a failed step ends the sequence, so the
 * number of logged requests tells where a search stopped.
 */
#include <cstddef>

#include <nlohmann/json.hpp>

#include "extensions/connect_fixture.hpp"
#include "workspace/assistant/connector_tools/mcp_reply.hpp"

namespace tesmora::testing {
namespace {

using workspace::assistant::connectors::McpReplyReader;

// The message a reader finds in `body` fed in pieces of `piece` bytes.
std::optional<nlohmann::json> read_in_pieces(std::string_view body, std::size_t piece) {
  // The reader is local and message() points into it, so the result is returned as a copy.
  // finish() has to come after the last piece: a body such as "data:{…}" without a newline gives
  // no sign of its own that it is complete.
  McpReplyReader reader;
  for (std::size_t at = 0; at < body.size() && !reader.message(); at += piece) {
    EXPECT_TRUE(reader.feed(body.substr(at, piece)));
  }
  reader.finish();
  if (const nlohmann::json* message = reader.message()) return *message;
  return std::nullopt;
}

// The text inside the result holds a quote and unbalanced brackets, so a reader that counted
// brackets without tracking strings would end the message early. Plain JSON may be any value,
// while in an event stream an object counts when it has a result or an error. Data lines are
// parsed one by one: in "progress first" the notification and [1] are passed over and the error
// line is the message.
TEST(McpSessionReader, FindsTheSameMessageHoweverTheBodyIsCut) {
  const std::string result = R"({"jsonrpc":"2.0","id":2,"result":{"text":"a } \" ] {"}})";
  struct Case {
    const char* why;
    std::string body;
    std::optional<nlohmann::json> message;
  };
  const Case cases[] = {
      {"plain JSON", result, nlohmann::json::parse(result)},
      {"plain JSON with spaces around", "\r\n  " + result + "\n\n", nlohmann::json::parse(result)},
      {"a byte order mark", "\xEF\xBB\xBF" + result, nlohmann::json::parse(result)},
      {"any JSON value", " [1, {\"a\": 2}] ", nlohmann::json::parse("[1,{\"a\":2}]")},
      {"a literal", "true ", nlohmann::json(true)},
      {"event stream", "event: message\nid: 1\ndata: " + result + "\n\n", nlohmann::json::parse(result)},
      {"progress first",
       "data: {\"method\":\"notifications/progress\"}\n\ndata: [1]\ndata: {\"error\":{\"code\":1}}\n\n",
       nlohmann::json::parse("{\"error\":{\"code\":1}}")},
      {"no final newline", ": hi\r\ndata:" + result, nlohmann::json::parse(result)},
      {"CR LF lines", "data: " + result + "\r\n\r\n", nlohmann::json::parse(result)},
      {"a data line whose JSON is cut", "data: {\"result\":1\ndata: {\"result\":2}\n", nlohmann::json::parse("{\"result\":2}")},
      {"invalid UTF-8 is replaced", "data: {\"result\":\"\xC3\"}\n", nlohmann::json{{"result", "\xEF\xBF\xBD"}}},
      {"no-break space before the object, unterminated", "data:\xC2\xA0{\"result\":3}", nlohmann::json{{"result", 3}}},
      {"no-break space after the object", "data: {\"result\":4}\xC2\xA0\n", nlohmann::json{{"result", 4}}},
      {"an object without result or error", "data: {\"id\":2}\n\n", std::nullopt},
      {"nested too deep", "data: {\"result\":" + std::string(300, '[') + std::string(300, ']') + "}\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Single bytes split each CR LF pair, the byte order mark and the no-break space; the last
    // size feeds the body in one piece.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, c.body.size() + 1}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(read_in_pieces(c.body, piece), c.message);
    }
  }
}

// Spaces never complete a message, so the reader has to go on taking input. Two halves fill it to
// exactly 2,000,000 bytes, and the next single byte is refused.
TEST(McpSessionReader, HoldsAtMostTwoMillionBytes) {
  McpReplyReader reader;
  const std::string half(1'000'000, ' ');
  EXPECT_TRUE(reader.feed(half));
  EXPECT_TRUE(reader.feed(half));
  EXPECT_FALSE(reader.feed(" "));
}

class McpSession : public ConnectedServices {
 protected:
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function with a value
  // and can't be used in a constructor.
  McpSession() {
    EXPECT_THAT(connect({{"connection", "fastmail"}, {"token", kMailToken}}, "tavrimeno"), Succeeds());
  }
  Result<nlohmann::json> search() { return read({{"connection", "fastmail"}, {"tool", "search_email"}, {"query", "invoice"}}); }
  std::vector<LoggedRequest> logged() { return mcp.server().requests(); }
};

// Bodies are compared as text, which works because nlohmann::json writes keys in sorted order. The
// notification carries no id, as JSON-RPC requires, so the tool call takes id 2. The limit of 20
// is added on the way, since search() passes a query alone.
TEST_F(McpSession, ThreeRequestsWithTheirBodiesAndHeaders) {
  ASSERT_THAT(search(), Succeeds());
  const auto requests = logged();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body,
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"Tesmora","version":"0.4.0"},"protocolVersion":"2025-03-26"}})");
  EXPECT_EQ(requests[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(requests[2].body,
            R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"limit":20,"query":"invoice"},)"
            R"("name":"search_email"}})");
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/mcp");
    EXPECT_EQ(requests[i].header("authorization"), std::string("Bearer ") + kMailToken);
    EXPECT_EQ(requests[i].header("accept"), "application/json, text/event-stream");
    EXPECT_EQ(requests[i].header("content-type"), "application/json");
    // The first request can't carry either header: both values are settled by the reply to it.
    EXPECT_EQ(requests[i].has_header("mcp-protocol-version"), i > 0);
    EXPECT_EQ(requests[i].has_header("mcp-session-id"), i > 0);
    if (i > 0) {
      EXPECT_EQ(requests[i].header("mcp-protocol-version"), "2025-03-26");
      EXPECT_EQ(requests[i].header("mcp-session-id"), "mcp-session-7");
    }
  }
}

// A session id with a byte above 126 is dropped and the search goes on without one, while a tab is
// allowed. A protocol version that is absent or can't be a header falls back to 2025-03-26, the
// version offered in initialize; another usable version is adopted as the server gave it.
TEST_F(McpSession, SessionHeadersFollowTheInitializeReply) {
  struct Case {
    const char* why;
    std::optional<std::string> session_id;
    std::optional<std::string> protocol_version;
    std::optional<std::string> sent_session_id;
    std::string sent_version;
  };
  const Case cases[] = {
      {"no session id", std::nullopt, "2025-03-26", std::nullopt, "2025-03-26"},
      {"a byte above 126 in the id", "abc\xC3\xA9", "2025-03-26", std::nullopt, "2025-03-26"},
      {"a tab in the id", "ab\tc", "2025-03-26", "ab\tc", "2025-03-26"},
      {"no protocolVersion", "s-1", std::nullopt, "s-1", "2025-03-26"},
      {"another protocolVersion", "s-1", "2025-06-18", "s-1", "2025-06-18"},
      {"a protocolVersion that cannot be a header", "s-1", "2025\xC3\xA9", "s-1", "2025-03-26"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    McpFake::Scenario scenario;
    scenario.session_id = c.session_id;
    scenario.protocol_version = c.protocol_version;
    mcp.configure(scenario);
    mcp.server().clear_log();
    ASSERT_THAT(search(), Succeeds());
    const auto requests = logged();
    ASSERT_EQ(requests.size(), 3u);
    // Starts at 1 because the initialize request is sent before there is a reply to follow.
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(requests[i].header("mcp-protocol-version"), c.sent_version);
      EXPECT_EQ(requests[i].has_header("mcp-session-id"), c.sent_session_id.has_value());
      if (c.sent_session_id) {
        EXPECT_EQ(requests[i].header("mcp-session-id"), *c.sent_session_id);
      }
    }
  }
}

TEST_F(McpSession, ReplyFormsAndFailures) {
  struct Case {
    const char* why;
    McpFake::Scenario scenario;
    const char* code;  // "" for success
    std::size_t requests;
  };
  // Starts from a default scenario, so a case names just the fields it changes and inherits
  // nothing from the case before it.
  auto with = [](auto change) {
    McpFake::Scenario s;
    change(s);
    return s;
  };
  // The request count places the failure: 1 when initialize is refused, 2 when the notification
  // is, 3 once the tool was called. It also shows that a failed step isn't repeated. The two byte
  // counts sit on either side of the reader's limit.
  const Case cases[] = {
      {"event stream", with([](auto& s) { s.event_stream = true; }), "", 3},
      {"progress first", with([](auto& s) { s.event_stream = s.progress_first = true; }), "", 3},
      {"no final newline", with([](auto& s) { s.event_stream = true, s.final_newline = false; }), "", 3},
      {"2,000,000 bytes", with([](auto& s) { s.tool_reply_bytes = 2'000'000; }), "", 3},
      {"2,000,001 bytes", with([](auto& s) { s.tool_reply_bytes = 2'000'001; }), "fastmail_response_size", 3},
      {"endless stream", with([](auto& s) { s.endless = true; }), "fastmail_response_size", 3},
      {"401 on initialize", with([](auto& s) { s.initialize_status = 401; }), "provider_authorization", 1},
      {"429 on initialize", with([](auto& s) { s.initialize_status = 429; }), "provider_limit", 1},
      {"notification refused", with([](auto& s) { s.notification_status = 400; }), "fastmail_initialize", 2},
      {"isError", with([](auto& s) { s.is_error = true; }), "fastmail_read", 3},
      {"JSON-RPC error", with([](auto& s) { s.rpc_error = true; }), "fastmail_read", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    mcp.configure(c.scenario);
    mcp.server().clear_log();
    auto reply = search();
    if (*c.code == '\0') {
      ASSERT_THAT(reply, Succeeds());
      EXPECT_EQ((*reply)["connection"], "fastmail");
      // The space after the colon comes from indented JSON; compact output would not match.
      EXPECT_NE((*reply)["content"].get<std::string>().find("\"name\": \"search_email\""), std::string::npos);
    } else {
      EXPECT_THAT(reply, FailsWith(c.code));
    }
    EXPECT_EQ(logged().size(), c.requests);
  }
  expect_no_secret_on_disk();
}

}  // namespace
}  // namespace tesmora::testing
