/*
 * Runs bi_sign_in over HTTPS against a Superset fake on the loopback address and checks both the
 * answer and the requests that reached the fake. A full sign-in fetches the login page for its
 * token and anonymous cookie, posts the form, reads the profile and then reads the dashboard
 * record. Each test describes the server's behaviour in a Scenario, which takes effect when it is
 * passed to configure, so that call must come before the sign-in. The fake's request log shows how
 * far a sign-in got and has to be cleared between rounds that count requests.
 */
#include "bi/sign_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/superset_fake.hpp"
#include "support/matchers.hpp"

namespace tesmora::bi {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SupersetFake;

// Holds one fake server and one scenario for each test. Changing scenario_ does nothing to the
// server by itself: sign_in() configures the fake first, while tests that call bi_sign_in directly
// must do so themselves.
class BiSignInTest : public ::testing::Test {
 protected:
  BiClientSettings settings() const {
    // The client has to be given the fake's own CA file. With default settings the same sign-in
    // ends in bi_network, as the last check of the timeout test shows.
    return {.extra_ca_file = fake_.ca_file(),
            .connect_timeout = std::chrono::seconds(30),
            .total_timeout = std::chrono::seconds(20)};
  }
  BiCredentials account() const {
    // Reads the account from scenario_, not from what the fake was last configured with, so a test
    // can make the two disagree on purpose.
    return {fake_.dashboard_url(), scenario_.username, SecretString(scenario_.password)};
  }
  Result<BiSession> sign_in() {
    fake_.configure(scenario_);
    return bi_sign_in(account(), settings());
  }

  SupersetFake fake_;
  SupersetFake::Scenario scenario_;
};

TEST_F(BiSignInTest, SignsInWithFourRequestsAndAnswersTheSessionCookies) {
  auto session = sign_in();
  ASSERT_THAT(session, Succeeds());
  EXPECT_EQ(session->dashboard.href(), fake_.dashboard_url());
  EXPECT_EQ(session->status, (BiConnectionStatus{true, fake_.dashboard_url(), "analyst"}));
  // Three cookies are set in the course of the sign-in but two remain, because a cookie of the
  // same name replaces the earlier one and keeps its position.
  ASSERT_EQ(session->cookies.size(), 2u);
  // The signed-in value replaced the anonymous one in its place.
  EXPECT_EQ(session->cookies[0].name, "session");
  EXPECT_EQ(session->cookies[0].value.view(), fake_.session_value());
  EXPECT_EQ(session->cookies[1].name, "remember_token");
  EXPECT_EQ(session->cookies[1].value.view(), "rt-2");

  // Nothing is fetched at the Location (/superset/welcome/).
  EXPECT_THAT(fake_.request_lines(), ElementsAre("GET /login/", "POST /login/", "GET /api/v1/me/",
                                                 "GET /api/v1/dashboard/12"));
  const auto log = fake_.server().requests();
  for (const auto& request : log) EXPECT_EQ(request.header("user-agent"), "Tesmora/0.4.0 BI");
  // The first request goes out without cookies; the POST then returns the anonymous session that
  // came with the login page, which ties the token to that session.
  EXPECT_FALSE(log[0].has_header("cookie"));
  EXPECT_EQ(log[1].header("cookie"), "session=anon-1");
  EXPECT_EQ(log[1].header("origin"), fake_.origin());
  EXPECT_EQ(log[1].header("referer"), fake_.origin() + "/login/");
  // Form encoding turns a space into + and the characters &, = and + into %26, %3D and %2B. Left
  // as they are, they would split the password into further fields or change it.
  EXPECT_EQ(log[1].body, "username=analyst&password=p4ss+word%26%3D%2B&csrf_token=tok-1f2e3d");
  // libcurl orders the header its own way; both signed-in cookies are sent.
  EXPECT_THAT(log[3].header("cookie"), AllOf(HasSubstr("session=signed-2"), HasSubstr("remember_token=rt-2")));
}

TEST_F(BiSignInTest, AcceptsSlugsRelativeAndAbsoluteSameOriginRedirectsAnd200) {
  struct Case {
    std::string dashboard_id;
    int post_status;
    std::optional<std::string> location;
    std::string record_path;
  };
  // The Location values cover a relative path, an absolute address, no header at all with a 200,
  // and an address without a scheme, which takes https from the request. The last dashboard id is
  // percent-encoded in the address, while the log is expected to hold the path decoded.
  const Case cases[] = {
      {"sales-overview", 302, "welcome", "/api/v1/dashboard/sales-overview"},
      {"12", 303, fake_.origin() + "/superset/welcome/", "/api/v1/dashboard/12"},
      {"12", 200, std::nullopt, "/api/v1/dashboard/12"},
      {"caf%C3%A9", 301, "//127.0.0.1:" + std::to_string(fake_.server().port()) + "/x", "/api/v1/dashboard/café"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dashboard_id + " " + std::to_string(c.post_status));
    // The fake lives through the whole loop. Without clearing, the second round would find eight
    // requests instead of four, and log[3] would still be the first round's record request.
    fake_.server().clear_log();
    scenario_.post_status = c.post_status;
    scenario_.location = c.location;
    fake_.configure(scenario_);
    auto session = bi_sign_in({fake_.dashboard_url(c.dashboard_id), "analyst", SecretString(scenario_.password)},
                              settings());
    ASSERT_THAT(session, Succeeds());
    const auto log = fake_.server().requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].path, c.record_path);
  }
}

TEST_F(BiSignInTest, EachFailureGivesItsCode) {
  struct Case {
    const char* why;
    std::function<void(SupersetFake::Scenario&)> change;
    const char* code;
    std::size_t requests;  // how many reached the fake
  };
  const std::string port = std::to_string(fake_.server().port());
  // The request count names the step that failed: 1 is the login page, 2 the POST, 3 the profile,
  // 4 the dashboard record. A wrong password therefore shows at the profile and not at the POST.
  // The code depends on the step as well: 429 is bi_rate_limited for the page and the dashboard
  // but bi_login_failed for the POST. The 31 extra cookies join session and remember_token to make
  // 33.
  const Case cases[] = {
      {"page 429", [](auto& s) { s.login_status = 429; }, "bi_rate_limited", 1},
      {"page 500", [](auto& s) { s.login_status = 500; }, "bi_login_failed", 1},
      {"page without token", [](auto& s) { s.login_page = "<form><input name=csrf></form>"; }, "bi_login_failed", 1},
      {"two tokens", [](auto& s) { s.login_page = "<input name=csrf_token value=a><input name=csrf_token value=b>"; },
       "bi_login_failed", 1},
      {"empty token", [](auto& s) { s.login_page = "<input name=csrf_token value=''>"; }, "bi_login_failed", 1},
      {"wrong password", [](auto& s) { s.password = "other"; }, "bi_login_failed", 3},
      {"post 429", [](auto& s) { s.post_status = 429; }, "bi_login_failed", 2},
      {"post 500", [](auto& s) { s.post_status = 500; }, "bi_login_failed", 2},
      {"302 without Location", [](auto& s) { s.location = std::nullopt; }, "bi_login_failed", 2},
      {"Location not visible ASCII", [](auto& s) { s.location = "/caf\xc3\xa9"; }, "bi_login_failed", 2},
      {"Location that does not parse", [](auto& s) { s.location = "https://[::1"; }, "bi_login_failed", 2},
      {"foreign Location", [](auto& s) { s.location = "https://evil.example/login"; }, "bi_redirect_blocked", 2},
      {"Location on another port", [&](auto& s) { s.location = "https://127.0.0.1:1/"; }, "bi_redirect_blocked", 2},
      {"plain http Location", [&](auto& s) { s.location = "http://127.0.0.1:" + port + "/"; },
       "bi_redirect_blocked", 2},
      {"user-info Location", [&](auto& s) { s.location = "https://user@127.0.0.1:" + port + "/"; },
       "bi_redirect_blocked", 2},
      {"profile of another user", [](auto& s) { s.profile_username = "Analyst"; }, "bi_login_failed", 3},
      {"profile id 0", [](auto& s) { s.profile_id = "0"; }, "bi_login_failed", 3},
      {"profile id -3", [](auto& s) { s.profile_id = "-3"; }, "bi_login_failed", 3},
      {"profile id 7.0", [](auto& s) { s.profile_id = "7.0"; }, "bi_login_failed", 3},
      {"profile id text", [](auto& s) { s.profile_id = "\"7\""; }, "bi_login_failed", 3},
      {"dashboard 403", [](auto& s) { s.dashboard_status = 403; }, "bi_forbidden", 4},
      {"dashboard 404", [](auto& s) { s.dashboard_status = 404; }, "bi_forbidden", 4},
      {"dashboard 429", [](auto& s) { s.dashboard_status = 429; }, "bi_rate_limited", 4},
      {"dashboard 500", [](auto& s) { s.dashboard_status = 500; }, "bi_login_failed", 4},
      {"dashboard id 0", [](auto& s) { s.dashboard_id = "0"; }, "bi_login_failed", 4},
      {"33 cookies", [](auto& s) { s.extra_cookies = 31; }, "bi_login_failed", 4},
      {"a cookie name with a point", [](auto& s) { s.odd_cookie_name = "a.b"; }, "bi_login_failed", 4},
      {"page of 1,048,577 bytes", [](auto& s) { s.login_page_bytes = 1'048'577; s.login_page_chunked = true; },
       "bi_login_failed", 1},
      {"declared length of 1,048,577", [](auto& s) { s.login_page_declared_bytes = 1'048'577; },
       "bi_login_failed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.server().clear_log();
    // A new scenario each round keeps one case's change out of the next. scenario_ stays
    // untouched, so account() still sends the usual password when a case gives the fake another
    // one.
    SupersetFake::Scenario scenario;
    c.change(scenario);
    fake_.configure(scenario);
    auto session = bi_sign_in(account(), settings());
    EXPECT_THAT(session, FailsWith(c.code));
    EXPECT_EQ(fake_.server().requests().size(), c.requests);
  }
}

TEST_F(BiSignInTest, ReadsBodiesUpToTheLimit) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    // This is 1 MiB exactly; one byte more is refused in the table above. Both ways of sending are
    // tried because a chunked body declares no length, so its size is known only by counting while
    // reading.
    scenario_.login_page_bytes = 1'048'576;
    scenario_.login_page_chunked = chunked;
    EXPECT_THAT(sign_in(), Succeeds());
  }
  // 32 cookies in all are still accepted.
  scenario_ = {};
  scenario_.extra_cookies = 30;
  auto session = sign_in();
  ASSERT_THAT(session, Succeeds());
  // The 30 extra cookies, session and remember_token make 32.
  EXPECT_EQ(session->cookies.size(), 32u);
}

TEST_F(BiSignInTest, RefusesBadRecordsBeforeSendingAnything) {
  // Port and path are right, so the scheme is the one thing left to refuse.
  const std::string http_address = "http://127.0.0.1:" + std::to_string(fake_.server().port()) +
                                   "/superset/dashboard/12/";
  EXPECT_THAT(bi_sign_in({http_address, "analyst", SecretString("pw")}, settings()), FailsWith("bi_url_invalid"));
  EXPECT_THAT(bi_sign_in({fake_.dashboard_url(), " ", SecretString("pw")}, settings()),
              FailsWith("bi_credentials_required"));
  EXPECT_THAT(bi_sign_in({fake_.dashboard_url(), "analyst", SecretString("")}, settings()),
              FailsWith("bi_credentials_required"));
  // The log was never cleared in this test, so an empty one proves that all three refusals came
  // before the first request.
  EXPECT_TRUE(fake_.server().requests().empty());
}

TEST_F(BiSignInTest, StallsTimeOutAndClosedPortsAreNetworkErrors) {
  for (const std::string path : {"/login/", "/api/v1/me/", "/api/v1/dashboard/12"}) {
    SCOPED_TRACE(path);
    scenario_.stall_path = path;
    fake_.configure(scenario_);
    // Works on a copy with 400 ms in all, so each stalled round ends soon. A stall at any of these
    // three steps must give the same code, whichever requests succeeded before it.
    auto quick = settings();
    quick.total_timeout = std::chrono::milliseconds(400);
    EXPECT_THAT(bi_sign_in(account(), quick), FailsWith("bi_timeout"));
  }

  int port = 0;
  {
    // Borrows a port from a server that is destroyed at the end of the block. The number outlives
    // it, so the sign-in below meets a port where that server no longer listens.
    testing::LoopbackServer gone;
    port = gone.port();
  }
  const std::string closed = "https://127.0.0.1:" + std::to_string(port) + "/superset/dashboard/12/";
  EXPECT_THAT(bi_sign_in({closed, "analyst", SecretString("pw")}, settings()), FailsWith("bi_network"));
  // A certificate the client does not trust is a network failure too.
  EXPECT_THAT(bi_sign_in(account(), BiClientSettings{}), FailsWith("bi_network"));
}

}  // namespace
}  // namespace tesmora::bi
