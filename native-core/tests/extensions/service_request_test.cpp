#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "extensions/extension_fixture.hpp"
#include "fakes/service_switches.hpp"
#include "support/matchers.hpp"
#include "workspace/assistant/extensions/service_request.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

using tesmora::testing::json_of_size;
using tesmora::testing::nested_json;
using tesmora::testing::RouteSwitch;

class ServiceRequest : public tesmora::testing::ExtensionServicesTest {
 protected:
  // GET /api/websites on the Umami fake with its API token.
  Result<nlohmann::json> get_websites() {
    return service_get(client(), token_connection(umami.origin(), ""), "umami", "um-api-7c1d", "api/websites");
  }

  struct ReplyCase {
    const char* why;
    RouteSwitch answer;
    const char* code;  // nullptr: the body comes back as its JSON value
  };
  // Lets the Umami fake answer each case and checks what get_websites makes of it.
  template <std::size_t N>
  void check_replies(const ReplyCase (&cases)[N]) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.why);
      umami.switches().set("/api/websites", c.answer);
      const auto reply = get_websites();
      if (c.code) {
        EXPECT_THAT(reply, FailsWith(c.code));
      } else {
        ASSERT_THAT(reply, Succeeds());
        EXPECT_EQ(*reply, nlohmann::json::parse(c.answer.body));
      }
    }
  }
};

TEST_F(ServiceRequest, EachServiceGetsItsCredentialItsOwnWay) {
  struct Case {
    const char* service;
    tesmora::testing::LoopbackServer* server;
    const char* path;
    const char* credential;
    const char* present;  // the header carrying the credential
    const char* absent;   // the header that must not be sent
    const char* value;    // the value it carries
  };
  const Case cases[] = {
      {"plane", &plane.server(), "api/v1/users/me/", "plane_api_5e0b", "x-api-key", "authorization",
       "plane_api_5e0b"},
      {"umami", &umami.server(), "api/auth/verify", "um-api-7c1d", "authorization", "x-api-key",
       "Bearer um-api-7c1d"},
      {"superset", &superset.server(), "api/v1/dashboard/", "tok\tab", "authorization", "x-api-key",
       "Bearer tok\tab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    c.server->clear_log();
    const auto reply = service_get(client(), token_connection(c.server->origin(), ""), c.service, c.credential, c.path);
    if (std::string(c.service) == "superset") {
      EXPECT_THAT(reply, FailsWith("service_auth"));  // not a token the fake issued
    } else {
      EXPECT_THAT(reply, Succeeds());
    }
    const auto log = c.server->requests();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, std::string("/") + c.path);
    EXPECT_EQ(log[0].header(c.present), c.value);
    EXPECT_FALSE(log[0].has_header(c.absent));
  }
  EXPECT_EQ(service_get(client(), token_connection(plane.origin(), ""), "plane", "plane_api_5e0b", "api/v1/users/me/"),
            Result<nlohmann::json>(nlohmann::json{{"display_name", "ana"}, {"email", "ana@example.test"}, {"id", "pu-1"}}));
}

TEST_F(ServiceRequest, AnEmptyCredentialIsStillSentAndTheRefusalIsServiceAuth) {
  for (const char* service : {"plane", "umami"}) {
    SCOPED_TRACE(service);
    auto& server = std::string(service) == "plane" ? plane.server() : umami.server();
    const char* path = std::string(service) == "plane" ? "api/v1/users/me/" : "api/auth/verify";
    const auto reply = service_get(client(), token_connection(server.origin(), ""), service, "", path);
    ASSERT_THAT(reply, FailsWith("service_auth"));
    EXPECT_EQ(reply.error().message, "The service rejected this sign-in. Reconnect with a current credential.");
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1U);
    // The fake's server drops a header whose value is empty, so the empty
    // X-API-Key itself is seen only by the HTTP client's own test.
    if (std::string(service) == "plane") {
      EXPECT_FALSE(log[0].has_header("authorization"));
    } else {
      EXPECT_THAT(log[0].header("authorization"), ::testing::StartsWith("Bearer"));
    }
  }
}

TEST_F(ServiceRequest, QueryPairsAreFormEncodedInTheirOrder) {
  const nlohmann::json connection = token_connection(umami.origin(), "");
  ASSERT_THAT(service_get(client(), connection, "umami", "um-api-7c1d", "api/websites",
                          {{"q", "(page:0,page_size:20)"}, {"a b", "x&y=z"}, {"q", ""}}),
              Succeeds());
  ASSERT_THAT(service_get(client(), connection, "umami", "um-api-7c1d", "api/websites", {}), Succeeds());
  const auto log = umami.server().requests();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].target, "/api/websites?q=%28page%3A0%2Cpage_size%3A20%29&a+b=x%26y%3Dz&q=");
  EXPECT_EQ(log[1].target, "/api/websites");
}

TEST_F(ServiceRequest, RepliesMapToTheServicesTerms) {
  std::string query_context_65536 = R"({"message":"no query context","pad":")";
  query_context_65536 += std::string(65'536 - query_context_65536.size() - 2, 'x') + "\"}";
  ASSERT_EQ(query_context_65536.size(), 65'536U);
  const std::string query_context_65537 = query_context_65536.substr(0, 40) + "x" + query_context_65536.substr(40);

  const ReplyCase cases[] = {
      {"empty 200", {.status = 200, .body = ""}, "service_response"},
      {"HTML 200", {.status = 200, .body = "<html></html>", .content_type = "text/html"}, "service_response"},
      {"201 JSON", {.status = 201, .body = "[1]"}, nullptr},
      {"204 empty", {.status = 204}, "service_response"},
      {"200 of exactly 2,000,000 bytes", {.status = 200, .body = json_of_size(2'000'000)}, nullptr},
      {"200 of 2,000,001 bytes", {.status = 200, .body = json_of_size(2'000'001)}, "provider_response_size"},
      {"400 Query_Context", {.status = 400, .body = R"({"message":"Chart has no Query_Context saved"})"},
       "chart_query_not_saved"},
      {"400 QUERY CONTEXT", {.status = 400, .body = R"({"message":"missing QUERY CONTEXT"})"},
       "chart_query_not_saved"},
      {"400 other message", {.status = 400, .body = R"({"message":"Unknown slug"})"}, "service_selection"},
      {"400 without message", {.status = 400, .body = R"({"msg":"query_context"})"}, "service_selection"},
      {"400 message not a text", {.status = 400, .body = R"({"message":{"query_context":1}})"}, "service_selection"},
      {"400 HTML", {.status = 400, .body = "<p>query context</p>", .content_type = "text/html"},
       "service_selection"},
      {"400 of exactly 65,536 bytes", {.status = 400, .body = query_context_65536}, "chart_query_not_saved"},
      {"400 of 65,537 bytes", {.status = 400, .body = query_context_65537}, "provider_response_size"},
      {"400 of 70,000 bytes", {.status = 400, .body = json_of_size(70'000)}, "provider_response_size"},
      {"401", {.status = 401, .body = "{}"}, "service_auth"},
      {"403", {.status = 403}, "service_forbidden"},
      {"404", {.status = 404}, "service_not_found"},
      {"429", {.status = 429}, "service_rate_limit"},
      {"405", {.status = 405}, "service_unavailable"},
      {"500", {.status = 500}, "service_unavailable"},
      {"503", {.status = 503}, "service_unavailable"},
      // Bodies of these statuses are never read, so their size does not matter.
      {"500 of 3,000,000 bytes", {.status = 500, .body = json_of_size(3'000'000)}, "service_unavailable"},
      {"401 of 3,000,000 bytes", {.status = 401, .body = json_of_size(3'000'000)}, "service_auth"},
  };
  check_replies(cases);

  const std::pair<long, const char*> messages[] = {
      {200, "The service did not return supported JSON."},
      {400, "The service could not read this selection. Check the selected resource and its service settings."},
      {403, "This account cannot read the selection. Check its service permissions."},
      {404, "The selected resource or API is unavailable on this service."},
      {429, "The service is limiting requests. Wait before reading again."},
      {500, "The service could not complete this read. Open it directly or try again."},
  };
  for (const auto& [status, message] : messages) {
    SCOPED_TRACE(status);
    umami.switches().set("/api/websites", {.status = static_cast<int>(status), .body = "<html>"});
    EXPECT_EQ(get_websites().error().message, message);
  }
  umami.switches().set("/api/websites", {.status = 400, .body = R"({"message":"query_context"})"});
  EXPECT_EQ(get_websites().error().message,
            "This chart has no saved query context. Open the selected chart in Superset and save it once, then read "
            "its data again.");
  umami.switches().set("/api/websites", {.status = 200, .body = json_of_size(2'000'001)});
  EXPECT_EQ(get_websites().error().message, "The provider response is too large.");
}

TEST_F(ServiceRequest, ARedirectIsNotFollowed) {
  umami.switches().set("/api/websites", {.status = 302, .location = bystander.origin() + "/api/websites"});
  EXPECT_THAT(get_websites(), FailsWith("service_unavailable"));
  EXPECT_EQ(umami.server().requests().size(), 1U);
  EXPECT_TRUE(bystander.requests().empty());
}

TEST_F(ServiceRequest, NestingBeyond256LevelsIsNotJson) {
  const ReplyCase cases[] = {
      {"256 levels", {.status = 200, .body = nested_json(256)}, nullptr},
      {"257 levels", {.status = 200, .body = nested_json(257)}, "service_response"},
      {"2,000,000 bytes of nesting", {.status = 200, .body = nested_json(1'000'000)}, "service_response"},
      {"deep nesting behind a member",
       {.status = 200, .body = R"({"results":[1],"x":)" + nested_json(100'000) + "}"},
       "service_response"},
      {"deep 400", {.status = 400, .body = R"({"message":"query context","x":)" + nested_json(30'000) + "}"},
       "service_selection"},
  };
  check_replies(cases);
}

TEST_F(ServiceRequest, ACredentialWithControlBytesIsNeverSent) {
  const char* const credentials[] = {"um-api\r\nX-Injected: yes", "um-api\nX-Injected: yes", "um-api\x01",
                                     "um-api\x7f", "um-api\x1b[0m"};
  for (const char* service : {"plane", "umami"}) {
    for (const char* credential : credentials) {
      SCOPED_TRACE(std::string(service) + " " + credential);
      auto& server = std::string(service) == "plane" ? plane.server() : umami.server();
      const auto reply =
          service_get(client(), token_connection(server.origin(), ""), service, credential, "api/v1/users/me/");
      ASSERT_THAT(reply, FailsWith("provider_network"));
      EXPECT_EQ(reply.error().message, "Could not reach the provider. Check your connection and try again.");
    }
  }
  std::string with_nul = "um-api";
  with_nul.push_back('\0');
  EXPECT_THAT(service_get(client(), token_connection(umami.origin(), ""), "umami", with_nul, "api/websites"),
              FailsWith("provider_network"));
  EXPECT_TRUE(plane.server().requests().empty());
  EXPECT_TRUE(umami.server().requests().empty());
}

TEST_F(ServiceRequest, ABadSavedOriginSendsNothing) {
  const nlohmann::json connections[] = {
      {{"base_url", "http://127.0.0.1:" + std::to_string(umami.server().port()) + "/"}},
      {{"base_url", umami.origin() + "/api/"}},
      {{"token", "um-api-7c1d"}},
  };
  for (const auto& connection : connections) {
    SCOPED_TRACE(connection.dump());
    EXPECT_THAT(service_get(client(), connection, "umami", "um-api-7c1d", "api/websites"), FailsWith("invalid_origin"));
  }
  EXPECT_TRUE(umami.server().requests().empty());
}

TEST_F(ServiceRequest, AServiceThatStallsEndsAtTheClientsLimit) {
  umami.switches().set("/api/websites", {.stall = true});
  const ServiceClient short_limit{client().http, std::chrono::seconds(1)};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(service_get(short_limit, token_connection(umami.origin(), ""), "umami", "um-api-7c1d", "api/websites"),
              FailsWith("provider_network"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  // Well under the shipped thirty seconds the fixture's client would wait.
  EXPECT_LT(waited, std::chrono::seconds(25));
}

}  // namespace
}  // namespace tesmora::workspace::assistant::extensions
