#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "extensions/extension_fixture.hpp"
#include "fakes/service_switches.hpp"
#include "support/matchers.hpp"
#include "workspace/assistant/extensions/service_request.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"
#include "workspace/assistant/extensions/service_sign_in.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

using tesmora::testing::RouteSwitch;

constexpr const char* kNoSession = "The service did not return a usable session. Check its authentication settings.";
constexpr const char* kRejected = "The service rejected this sign-in. Reconnect with a current credential.";

class ServiceSignIn : public tesmora::testing::ExtensionServicesTest {
 protected:
  nlohmann::json umami_account() const { return password_connection(umami.origin(), "ana", "pa\"ss word\\1"); }
  nlohmann::json superset_account() const { return password_connection(superset.origin(), "analyst", "p4ss word&=+"); }
};

TEST_F(ServiceSignIn, TheTokenPathReturnsTheSavedTokenAndSendsNothing) {
  struct Case {
    nlohmann::json connection;
    const char* token;
  };
  const Case cases[] = {
      {{{"auth", "token"}, {"base_url", "not an origin"}, {"token", "plane_api_5e0b"}}, "plane_api_5e0b"},
      {{{"auth", "token"}, {"base_url", umami.origin() + "/"}}, ""},
      {{{"auth", "token"}, {"token", 42}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection.dump());
    for (const char* service : {"plane", "umami", "superset"}) {
      const auto token = service_session_token(client(), service, c.connection);
      ASSERT_THAT(token, Succeeds());
      EXPECT_EQ(token->view(), c.token);
    }
  }
  EXPECT_TRUE(umami.server().requests().empty());
  EXPECT_TRUE(superset.server().requests().empty());
}

TEST_F(ServiceSignIn, PostsTheSortedBodyAndReturnsTheSessionToken) {
  struct Case {
    const char* service;
    nlohmann::json connection;
    tesmora::testing::LoopbackServer* server;
    const char* path;
    const char* body;
    const char* token;
  };
  const Case cases[] = {
      {"umami", umami_account(), &umami.server(), "/api/auth/login",
       R"({"password":"pa\"ss word\\1","username":"ana"})", "um-session-1"},
      {"superset", superset_account(), &superset.server(), "/api/v1/security/login",
       R"({"password":"p4ss word&=+","provider":"db","refresh":false,"username":"analyst"})", "ss-access-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const auto token = service_session_token(client(), c.service, c.connection);
    ASSERT_THAT(token, Succeeds());
    EXPECT_EQ(token->view(), c.token);
    const auto log = c.server->requests();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, c.path);
    EXPECT_EQ(log[0].body, c.body);
    EXPECT_EQ(log[0].header("content-type"), "application/json");
    EXPECT_FALSE(log[0].has_header("authorization"));
    EXPECT_FALSE(log[0].has_header("x-api-key"));
  }
  // The session token opens the service's reads.
  const auto dashboards = service_get(client(), superset_account(), "superset", "ss-access-1", "api/v1/dashboard/",
                                      {{"q", "(page:0,page_size:20)"}});
  ASSERT_THAT(dashboards, Succeeds());
  EXPECT_EQ(nlohmann::json(pick_item_fields(*dashboards, {"dashboard_title", "id"})),
            nlohmann::json::parse(R"([{"dashboard_title":"Sales","id":12}])"));
}

TEST_F(ServiceSignIn, MissingMembersAreSentAsNullAndOtherTypesAsTheyAre) {
  const nlohmann::json connection = {{"auth", "password"}, {"base_url", umami.origin()}, {"username", 7}};
  const auto token = service_session_token(client(), "umami", connection);
  ASSERT_THAT(token, FailsWith("service_auth"));
  EXPECT_EQ(token.error().message, kRejected);
  const auto log = umami.server().requests();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].body, R"({"password":null,"username":7})");
}

TEST_F(ServiceSignIn, SignInRepliesAreReadStrictlyForTheirToken) {
  struct Case {
    const char* why;
    const char* service;
    RouteSwitch answer;
    const char* token;  // nullptr: fails with `code` and `message`
    const char* code = nullptr;
    const char* message = nullptr;
  };
  const Case cases[] = {
      {"two factor beside a token", "umami", {.body = R"({"requiresTwoFactor":true,"token":"t"})"}, nullptr,
       "two_factor_required", "This account requires two-factor sign-in. Use a service API token for this connection."},
      {"two factor as text", "umami", {.body = R"({"requiresTwoFactor":"true","token":"t"})"}, "t"},
      {"two factor false", "umami", {.body = R"({"requiresTwoFactor":false,"token":"t"})"}, "t"},
      {"two factor as 1", "umami", {.body = R"({"requiresTwoFactor":1,"token":"t"})"}, "t"},
      {"empty access token beside a refresh token", "superset",
       {.body = R"({"access_token":"","refresh_token":"r"})"}, nullptr, "service_auth", kNoSession},
      {"refresh token only", "superset", {.body = R"({"refresh_token":"r"})"}, nullptr, "service_auth", kNoSession},
      {"Umami with access_token only", "umami", {.body = R"({"access_token":"a"})"}, nullptr, "service_auth",
       kNoSession},
      {"token not a text", "umami", {.body = R"({"token":5})"}, nullptr, "service_auth", kNoSession},
      {"reply not an object", "umami", {.body = R"(["token"])"}, nullptr, "service_auth", kNoSession},
      {"refused password", "superset", {.status = 401, .body = R"({"message":"Not authorized"})"}, nullptr,
       "service_auth", kRejected},
      {"not JSON", "umami", {.body = "<html>"}, nullptr, "service_response",
       "The service did not return supported JSON."},
      {"rate limited", "superset", {.status = 429}, nullptr, "service_rate_limit",
       "The service is limiting requests. Wait before reading again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const bool is_umami = std::string(c.service) == "umami";
    auto& switches = is_umami ? umami.switches() : superset.switches();
    switches.set(is_umami ? "/api/auth/login" : "/api/v1/security/login", c.answer);
    const auto token = service_session_token(client(), c.service, is_umami ? umami_account() : superset_account());
    if (c.token) {
      ASSERT_THAT(token, Succeeds());
      EXPECT_EQ(token->view(), c.token);
    } else {
      ASSERT_THAT(token, FailsWith(c.code));
      EXPECT_EQ(token.error().message, c.message);
    }
  }
}

TEST_F(ServiceSignIn, EveryCallSignsInAgain) {
  const auto first = service_session_token(client(), "umami", umami_account());
  const auto second = service_session_token(client(), "umami", umami_account());
  ASSERT_THAT(first, Succeeds());
  ASSERT_THAT(second, Succeeds());
  EXPECT_EQ(first->view(), "um-session-1");
  EXPECT_EQ(second->view(), "um-session-2");
  const auto log = umami.server().requests();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[1].method, "POST");
}

TEST_F(ServiceSignIn, NothingIsSentWithoutASignInRouteOrAValidOrigin) {
  EXPECT_THAT(service_session_token(client(), "plane", password_connection(plane.origin(), "ana", "pw")),
              FailsWith("service_auth"));
  EXPECT_THAT(service_session_token(client(), "umami", {{"auth", "password"}, {"username", "ana"}}),
              FailsWith("invalid_origin"));
  EXPECT_THAT(service_session_token(client(), "superset",
                                    password_connection("http://127.0.0.1:" + std::to_string(superset.server().port()),
                                                        "analyst", "p4ss word&=+")),
              FailsWith("invalid_origin"));
  EXPECT_TRUE(plane.server().requests().empty());
  EXPECT_TRUE(umami.server().requests().empty());
  EXPECT_TRUE(superset.server().requests().empty());
}

TEST_F(ServiceSignIn, ASessionTokenThatWouldAddAHeaderIsNeverSent) {
  umami.switches().set("/api/auth/login", {.body = R"({"token":"um-session-1\r\nX-Injected: yes"})"});
  const auto token = service_session_token(client(), "umami", umami_account());
  ASSERT_THAT(token, Succeeds());
  const auto read = service_get(client(), umami_account(), "umami", token->view(), "api/websites");
  EXPECT_THAT(read, FailsWith("provider_network"));
  const auto log = umami.server().requests();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].method, "POST");
  for (const auto& request : log) EXPECT_FALSE(request.has_header("x-injected"));
}

}  // namespace
}  // namespace tesmora::workspace::assistant::extensions
