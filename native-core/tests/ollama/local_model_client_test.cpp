/*
 * Checks the HTTP client for the local engine: which ports it takes, how long a request may last,
 * what it sends and how it turns replies into JSON or an error code with a message. The port and
 * deadline tests need no server, while the OllamaTest cases send real requests to a fake engine
 * and either read its request log or replace one of its routes. A request takes the port from the
 * client at the time of the call, so a port has to be set before the request that should use it.
 */
#include "workspace/ollama/local_model_client.hpp"

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ollama/ollama_fixture.hpp"
#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;

// One client serves the whole table, so a refused port must leave the last accepted one in place:
// after 65535 is taken, 1023 and 65536 fail and the port stays 65535.
TEST(LocalModelClient, StartsOnTheDefaultPortAndKeepsOnlyPortsInRange) {
  auto client = local_model_client();
  ASSERT_THAT(client, Succeeds());
  EXPECT_EQ((*client)->port(), 11434);
  EXPECT_EQ((*client)->url("tags"), "http://127.0.0.1:11434/api/tags");

  struct Case {
    std::uint64_t port;
    bool accepted;
  };
  // The range is 1024 to 65535, both ends included. UINT64_MAX cut to 16 bits would be 65535 and
  // look valid, so the check has to come before the value is narrowed.
  const Case cases[] = {{1024, true}, {65535, true}, {1023, false}, {65536, false},
                        {0, false},   {80, false},   {5000, true},  {UINT64_MAX, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const std::uint16_t before = (*client)->port();
    auto set = set_ollama_port(**client, c.port);
    if (c.accepted) {
      EXPECT_THAT(set, Succeeds());
      EXPECT_EQ((*client)->port(), c.port);
    } else {
      EXPECT_THAT(set, FailsWith("invalid_port"));
      EXPECT_EQ(set.error().message, "Porta locale non valida.");
      EXPECT_EQ((*client)->port(), before);
    }
  }
}

// The operation name must match exactly, including its case: "tags" and "version" get 3 seconds,
// while "Tags", "tags/x" and "versions" get the 600 seconds of other operations.
TEST(LocalModelClient, OnlyTheStatusOperationsGetTheShortDeadline) {
  struct Case {
    const char* operation;
    long seconds;
  };
  const Case cases[] = {{"tags", 3},     {"version", 3},  {"Tags", 600}, {"tags/x", 600},
                        {"embed", 600},  {"show", 600},   {"", 600},     {"versions", 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(ollama_deadline(c.operation).count(), c.seconds);
  }
}

TEST_F(OllamaTest, SendsGetWithoutBodyAndPostWithSortedJsonBody) {
  ASSERT_THAT(ollama_request(*client_, "version"), Succeeds());
  // The keys are listed out of order on purpose of the check below: nlohmann::json keeps object
  // keys sorted, so the body sent starts with "model" and ends with "stream".
  const nlohmann::json body = {{"stream", false}, {"model", "m"}, {"prompt", "p"}};
  ASSERT_THAT(ollama_request(*client_, "generate", &body), Succeeds());

  const auto log = engine_.server().requests();
  // Stops the test here if a request is absent, since log[0] and log[1] would then be out of
  // bounds.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/version");
  EXPECT_EQ(log[0].body, "");
  EXPECT_FALSE(log[0].has_header("content-type"));
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].path, "/api/generate");
  EXPECT_EQ(log[1].body, R"({"model":"m","prompt":"p","stream":false})");
  EXPECT_EQ(log[1].header("content-type"), "application/json");
}

// `depth` arrays inside one another.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The body is parsed before the status is judged, so a 500 with plain text is invalid_data, while
// a 500 with JSON is ollama_error. A top-level "error" member makes even a 200 fail, also when it
// is null; its value becomes the message if it is text, otherwise the general message is used. An
// "error" deeper inside an array does not count. Nesting is accepted up to 127 levels.
TEST_F(OllamaTest, MapsRepliesByStatusAndErrorMember) {
  struct Case {
    const char* why;
    int status;
    std::string body;
    const char* code;     // nullptr: success
    std::string message;  // the error's message, or the reply's JSON text
  };
  const Case cases[] = {
      {"success with error null", 200, R"({"error":null})", "ollama_error", "Operazione Ollama non riuscita."},
      {"success with a text error", 200, R"({"error":"model is loading"})", "ollama_error", "model is loading"},
      {"success with an error number", 200, R"({"error":7})", "ollama_error", "Operazione Ollama non riuscita."},
      {"404 with a text error", 404, R"({"error":"model 'x' not found"})", "ollama_error", "model 'x' not found"},
      {"500 JSON without error", 500, R"({"detail":"x"})", "ollama_error", "Operazione Ollama non riuscita."},
      {"500 plain text", 500, "Internal Server Error", "invalid_data",
       "Dati locali non validi. Gli originali sono conservati."},
      {"success with an empty body", 200, "", "invalid_data",
       "Dati locali non validi. Gli originali sono conservati."},
      {"3xx is no success", 302, R"({"a":1})", "ollama_error", "Operazione Ollama non riuscita."},
      {"array reply", 200, R"([1,"two",{"error":1}])", nullptr, R"([1,"two",{"error":1}])"},
      {"number reply", 200, "42.5", nullptr, "42.5"},
      {"object reply", 201, R"({"response":"ok"})", nullptr, R"({"response":"ok"})"},
      {"127 levels deep", 200, nested(127), nullptr, nested(127)},
      {"128 levels deep", 200, nested(128), "invalid_data", "Dati locali non validi. Gli originali sono conservati."},
      {"200,000 levels deep", 200, nested(200'000), "invalid_data",
       "Dati locali non validi. Gli originali sono conservati."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Registers the path anew for each case. The handler refers to c, so the request has to be
    // made within the same iteration.
    engine_.server().route("GET", "/api/odd", [&c](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_content(c.body, "application/json");
    });
    auto reply = ollama_request(*client_, "odd");
    if (c.code) {
      ASSERT_THAT(reply, FailsWith(c.code));
      EXPECT_EQ(reply.error().message, c.message);
    } else {
      ASSERT_THAT(reply, Succeeds());
      // Comparing the dumped text also checks number forms and member order, not just equal
      // values.
      EXPECT_EQ(reply->dump(), c.message);
    }
  }
}

TEST_F(OllamaTest, AcceptsAReplyOfExactlyTheCapAndRefusesOneByteMore) {
  for (std::size_t size : {LocalModelClient::kMaxReplyBytes, LocalModelClient::kMaxReplyBytes + 1}) {
    SCOPED_TRACE(size);
    // A JSON text of exactly `size` bytes: a number padded with white space
    // (cheap to parse, also under the sanitizers).
    std::string body(size, ' ');
    // With size - 1 spaces after it, the digit parses as the number 7, so the length alone decides
    // between success and too_large.
    body[0] = '7';
    engine_.server().route("GET", "/api/big", [&body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    });
    auto reply = ollama_request(*client_, "big");
    if (size == LocalModelClient::kMaxReplyBytes) {
      ASSERT_THAT(reply, Succeeds());
      EXPECT_EQ(*reply, 7);
    } else {
      ASSERT_THAT(reply, FailsWith("too_large"));
      EXPECT_EQ(reply.error().message, "Risposta locale troppo grande.");
    }
  }
}

TEST_F(OllamaTest, ABodyThatBreaksOffIsAnInterruptedReply) {
  engine_.server().route("GET", "/api/version", [](const httplib::Request&, httplib::Response& response) {
    // The declared length of 1000 bytes is what lets the client see that the body is short; it
    // gets just 11.
    response.set_content_provider(1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("{\"version\":", 11);
      return false;  // closes the connection 989 bytes short
    });
  });
  auto reply = ollama_request(*client_, "version");
  // The 11 bytes are not complete JSON either, yet the result is not invalid_data: the broken
  // transfer is reported before any parsing.
  ASSERT_THAT(reply, FailsWith("ollama_error"));
  EXPECT_EQ(reply.error().message, "Risposta locale interrotta.");
}

TEST(LocalModelClientReach, NoListeningEngineIsUnavailable) {
  auto client = local_model_client();
  ASSERT_THAT(client, Succeeds());
  // A port where nothing listens makes the connection itself fail, which has its own code, apart
  // from the errors an engine sends.
  ASSERT_THAT(set_ollama_port(**client, static_cast<std::uint64_t>(closed_port())), Succeeds());
  auto reply = ollama_request(**client, "embed", nullptr);
  ASSERT_THAT(reply, FailsWith("ollama_unavailable"));
  EXPECT_EQ(reply.error().message,
            "Ollama non raggiungibile. Avvia \u2018ollama serve\u2019 e collega il motore.");
}

TEST_F(OllamaTest, IgnoresTheEnvironmentsProxy) {
  // A proxy at a closed port would make every request fail if it were used.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  ::setenv("http_proxy", proxy.c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.c_str(), 1);
  ::setenv("ALL_PROXY", proxy.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto reply = ollama_request(*client_, "version");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["version"], "0.12.3");
}

// Two engines run at once. The reply must come from the second, and the first one's log must stay
// empty, which shows that the client does not hold on to the old address.
TEST_F(OllamaTest, FollowsAPortChangeOnTheNextRequest) {
  tesmora::testing::FakeOllama second;
  second.set_version({{"version", "second"}});
  ASSERT_THAT(set_ollama_port(*client_, static_cast<std::uint64_t>(second.port())), Succeeds());
  auto reply = ollama_request(*client_, "version");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["version"], "second");
  EXPECT_THAT(engine_.server().requests(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tesmora::workspace
