/*
 * Runs the provider HTTP helpers against a loopback server, and the parser for streamed responses
 * against plain strings. The fixture starts the server, then builds a workspace whose service
 * addresses all lead to it; get_json sends a request through that workspace's client and returns
 * either the parsed body or an error. The tests fix which error code each status, oversized body,
 * broken transfer or refused request gives. The stream tests need neither server nor fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "assistant/assistant_fixture.hpp"
#include "fakes/loopback_server.hpp"
#include "support/matchers.hpp"
#include "workspace/assistant/provider_http.hpp"
#include "workspace/assistant/response_events.hpp"

namespace tesmora::workspace::assistant {
namespace {

using ::testing::SizeIs;
using tesmora::testing::AssistantWorkspace;
using tesmora::testing::LoopbackServer;

// The path segment at `index` ("/a/b" has "a" at 1). The fake's pattern
// routes do not fill the request's regex matches.
std::string segment(const httplib::Request& req, std::size_t index) {
  // For "/status/404" and index 2, `start` moves from 0 to 1 to 8, and the rest, "404", is
  // returned. The path must have that many segments: a failed find gives npos, and npos + 1 wraps
  // to 0, which would restart the walk.
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = req.path.find('/', start) + 1;
  return req.path.substr(start, req.path.find('/', start) - start);
}

// A JSON document of exactly `size` bytes: a string padded with letters.
std::string json_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; }

// The server outlives the workspace and its client's open connections.
class AssistantProviderTest : public ::testing::Test {
 protected:
  // settings() reads `server`, so `server` must already exist. Members are built in the order of
  // their declaration, which is why it is declared before `ws`.
  AssistantProviderTest() : ws(settings()) {}

  AssistantSettings settings() const {
    AssistantSettings settings;
    // Lets the client accept the certificate that the loopback server presents.
    settings.extra_ca_file = server.ca_file();
    settings.account_service_url = server.origin();
    settings.openai_api_url = server.origin();
    settings.huggingface_router_url = server.origin();
    return settings;
  }
  Result<nlohmann::json> get_json(const std::string& path, std::vector<http::Header> headers = {}) {
    return read_provider_json(ws.assistant().http(),
                              {.url = server.origin() + path, .headers = std::move(headers)});
  }

  LoopbackServer server;
  AssistantWorkspace ws;
};

TEST_F(AssistantProviderTest, StatusesMapToTheirErrorsAndTheBodyIsParsedOnlyOn2xx) {
  server.route_pattern("GET", "/status/([0-9]+)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(segment(req, 2));
    // The body is valid JSON for every status, so an error can only come from the status itself.
    res.set_content(R"({"error":"x"})", "application/json");
  });
  struct Case {
    int status;
    const char* code;
  };
  // Authorization, billing and limit statuses have codes of their own. The others tried here, the
  // redirect 302 included, share the general one.
  const Case cases[] = {{401, "provider_authorization"}, {403, "provider_authorization"}, {402, "provider_billing"},
                        {429, "provider_limit"},         {400, "provider_request"},       {404, "provider_request"},
                        {409, "provider_request"},       {500, "provider_request"},       {503, "provider_request"},
                        {302, "provider_request"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_THAT(get_json("/status/" + std::to_string(c.status)), FailsWith(c.code));
  }
  // An `error` member in a 2xx body is ordinary data; the status alone decides.
  EXPECT_EQ(get_json("/status/200"), Result<nlohmann::json>(nlohmann::json{{"error", "x"}}));
  EXPECT_EQ(get_json("/status/201"), Result<nlohmann::json>(nlohmann::json{{"error", "x"}}));

  EXPECT_EQ(provider_status_error(401).message,
            "The provider did not authorize this request. Reconnect your account and check its permissions.");
  EXPECT_EQ(provider_status_error(402).message, "Your provider needs available inference credit or an eligible plan.");
  EXPECT_EQ(provider_status_error(429).message,
            "The provider's usage limit was reached. Try later or choose another provider.");
  EXPECT_EQ(provider_status_error(418).message,
            "The provider could not complete this request. No action was performed.");
}

TEST_F(AssistantProviderTest, BodiesAreCappedAtTwoMillionBytesBeforeTheStatusIsRead) {
  // The path carries the status first and then the body size in bytes.
  server.route_pattern("GET", "/sized/([0-9]+)/([0-9]+)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(segment(req, 2));
    res.set_content(json_of_size(std::stoul(segment(req, 3))), "application/json");
  });
  server.route("GET", "/chunked", [](const httplib::Request&, httplib::Response& res) {
    // No length given: the cap must hold while the body arrives.
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      const std::string body = json_of_size(2'000'001);
      // httplib calls the provider repeatedly with the offset reached so far. 2,000,001 bytes go
      // out as 30 pieces of 65,536 and a last one of 33,921, after which done() ends the stream.
      const std::size_t piece = std::min<std::size_t>(65536, body.size() - offset);
      sink.write(body.data() + offset, piece);
      if (offset + piece == body.size()) sink.done();
      return true;
    });
  });
  auto exact = get_json("/sized/200/2000000");
  ASSERT_THAT(exact, Succeeds());
  // The two quotes count toward the limit, so 2,000,000 bytes hold 1,999,998 letters.
  EXPECT_EQ(exact->get_ref<const std::string&>().size(), 1'999'998u);
  EXPECT_THAT(get_json("/sized/200/2000001"), FailsWith("provider_response_size"));
  // The size error wins over the one for status 500, because the body is read before the status is
  // judged.
  EXPECT_THAT(get_json("/sized/500/2000001"), FailsWith("provider_response_size"));
  EXPECT_THAT(get_json("/chunked"), FailsWith("provider_response_size"));
  EXPECT_EQ(get_json("/sized/200/2000001").error().message, "The provider response is too large.");

  // A caller's own limit, exactly reached and passed by one byte.
  auto body = read_provider_body(ws.assistant().http(), {.url = server.origin() + "/sized/500/100"}, 100);
  ASSERT_THAT(body, Succeeds());
  // read_provider_body hands back a 500 as a success with its body. Turning statuses into errors
  // is left to read_provider_json.
  EXPECT_EQ(body->head.status, 500);
  EXPECT_EQ(body->body.size(), 100u);
  EXPECT_THAT(read_provider_body(ws.assistant().http(), {.url = server.origin() + "/sized/200/100"}, 99),
              FailsWith("provider_response_size"));
}

TEST_F(AssistantProviderTest, BodiesThatAreNotJsonOrBreakOff) {
  server.route_pattern("GET", "/text/(.*)", [](const httplib::Request& req, httplib::Response& res) {
    // The path has been percent-decoded by now, so `%20[1]%20` is sent as a list with a space on
    // either side.
    res.set_content(req.path.substr(std::string_view("/text/").size()), "application/json");
  });
  server.route("GET", "/cut", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    // Announces 1000 bytes but delivers 3, which lets the client see that the body is incomplete.
    res.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset != 0) return false;  // closes the connection mid-body
      sink.write("[1,", 3);
      return true;
    });
  });
  // The document `null` is a success that holds JSON null, which is distinct from an error.
  EXPECT_EQ(get_json("/text/null"), Result<nlohmann::json>(nlohmann::json(nullptr)));
  EXPECT_EQ(get_json("/text/%20[1]%20"), Result<nlohmann::json>(nlohmann::json::array({1})));
  auto broken = get_json("/text/{");
  ASSERT_THAT(broken, FailsWith("provider_protocol"));
  EXPECT_EQ(broken.error().message, "The provider returned an unexpected response.");
  auto cut = get_json("/cut");
  // A broken transfer is a network error even though the status 500 had already arrived.
  ASSERT_THAT(cut, FailsWith("provider_network"));
  EXPECT_EQ(cut.error().message, "Could not reach the provider. Check your connection and try again.");
}

TEST_F(AssistantProviderTest, RefusedRequestsSendNothingAndRedirectsAreNotFollowed) {
  server.route("GET", "/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/target", 301);
  });
  server.route("GET", "/target", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });

  // Aims at the same server and an existing route, so the plain http scheme is the only reason for
  // the refusal.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/target";
  EXPECT_THAT(read_provider_json(ws.assistant().http(), {.url = plain}), FailsWith("provider_network"));
  // The line break would begin a second header, so the whole request is refused instead of being
  // sent with a trimmed value.
  EXPECT_THAT(get_json("/target", {{"Authorization", "Bearer a\r\nX-Injected: 1"}}), FailsWith("provider_network"));
  // Has to come before the /moved request, which does reach the server and is logged.
  EXPECT_THAT(server.requests(), SizeIs(0));

  // /target would answer with valid JSON, so following the redirect would turn this into a success
  // and add a second log entry.
  EXPECT_THAT(get_json("/moved"), FailsWith("provider_request"));
  const auto log = server.requests();
  ASSERT_THAT(log, SizeIs(1));
  EXPECT_EQ(log[0].path, "/moved");
  EXPECT_FALSE(log[0].has_header("user-agent"));
}

TEST_F(AssistantProviderTest, UnreachablePeerIsANetworkError) {
  auto closed = std::make_unique<LoopbackServer>();
  // Copied before the reset, since the server object cannot be asked afterwards.
  const std::string origin = closed->origin();
  closed.reset();  // nothing listens on its port any more
  EXPECT_THAT(read_provider_json(ws.assistant().http(), {.url = origin + "/x"}), FailsWith("provider_network"));
}

TEST(AssistantProviderEvents, ResponsesStreams) {
  const std::string hel = R"({"type":"response.output_text.delta","delta":"Hel"})";
  const std::string lo = R"({"type":"response.output_text.delta","delta":"lo"})";
  const std::string done = R"({"type":"response.completed","response":{}})";
  struct Case {
    const char* why;
    std::string body;
    Result<std::string> expected;
  };
  // The message is left blank because the loop compares only the code of a failed case; two
  // messages are checked after it.
  auto failed = [](const char* code) { return Result<std::string>(std::unexpected(Error{code, ""})); };
  // A line counts only if it starts with lower-case `data:`; the space after the colon, a carriage
  // return and the final line feed are optional. Text deltas are joined in order, even after
  // completion, and events with an odd type or delta are skipped. `[DONE]` is ignored, but other
  // text that is not JSON is an error. Without a completion event the text collected so far is not
  // returned, and a failure event wins whether it comes before or after completion.
  const Case cases[] = {
      {"three data lines", "data: " + hel + "\ndata: " + lo + "\ndata: " + done + "\n", "Hello"},
      {"carriage returns", "data: " + hel + "\r\ndata: " + lo + "\r\ndata: " + done + "\r\n", "Hello"},
      {"event lines, blank lines, comments and [DONE]",
       "event: response.output_text.delta\ndata: " + hel + "\n\n: keep-alive\nid: 7\nevent: x\ndata: " + lo +
           "\n\ndata: " + done + "\n\ndata: [DONE]\n\n",
       "Hello"},
      {"no space after the colon, last line without a line feed", "data:" + hel + "\ndata:" + lo + "\ndata:" + done,
       "Hello"},
      {"text after the final line feed is not a line", "data: " + hel + "\ndata: " + done + "\n", "Hel"},
      {"deltas keep white space and follow completion",
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\" a \"}\ndata: " + done + "\ndata: " + lo + "\n",
       " a lo"},
      {"only completion", "data: " + done + "\n", ""},
      {"missing or odd delta and type", "data: {\"type\":\"response.output_text.delta\"}\ndata: {\"delta\":\"x\"}\n"
       "data: {\"type\":\"response.output_text.delta\",\"delta\":5}\ndata: [1]\ndata: " + done + "\n", ""},
      {"upper-case DATA is not a data line", "DATA: {\n data: {\ndata: " + done + "\n", ""},
      {"invalid UTF-8 becomes U+FFFD",
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\"a\xff\"}\ndata: " + done + "\n",
       "a\xEF\xBF\xBD"},
      {"no completion", "data: " + hel + "\ndata: " + lo + "\n", failed("incomplete_stream")},
      {"empty body", "", failed("incomplete_stream")},
      {"incomplete after deltas", "data: " + hel + "\ndata: {\"type\":\"response.incomplete\"}\n",
       failed("provider_generation")},
      {"failed", "data: " + hel + "\ndata: {\"type\":\"response.failed\"}\ndata: " + done + "\n",
       failed("provider_generation")},
      {"error after completion", "data: " + done + "\ndata: {\"type\":\"error\"}\n", failed("provider_generation")},
      {"payload that is not JSON", "data: " + hel + "\ndata: {\"type\":\n" + "data: " + done + "\n",
       failed("provider_network")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto parsed = parse_response_events(c.body);
    if (c.expected) {
      EXPECT_EQ(parsed, c.expected);
    } else {
      EXPECT_THAT(parsed, FailsWith(c.expected.error().code));
    }
  }
  EXPECT_EQ(parse_response_events("").error().message, "The response ended before completion. Try again.");
  // The single line has no line feed, so this also shows that a trailing failure event is still
  // read.
  EXPECT_EQ(parse_response_events("data: {\"type\":\"error\"}").error().message,
            "The provider did not complete this response. Try again.");
}

}  // namespace
}  // namespace tesmora::workspace::assistant
