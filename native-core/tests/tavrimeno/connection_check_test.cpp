/*
 * Checks what a connection test and a sign-out send to the service and what they leave in the
 * connection. A check probes the service's health, refreshes the session if it is about to expire,
 * then reads the profile. The tests drive this through the fake's answers and a clock they
 * control, and compare the exact order of requests. Session, profile and pending login are
 * inspected after each kind of failure, since some failures must clear them and others must leave
 * them alone.
 */
#include "tavrimeno/connection_check.hpp"

#include "service_fixture.hpp"
#include "support/growing_timeout.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::ElementsAre;
using Answer = tesmora::testing::TavrimenoFake::Answer;

TEST_F(ServiceTest, FreshCheckProbesThenReadsTheProfile) {
  sign_in_with_code(*connection_);
  const std::string token(connection_->session->access_token.view());
  // Signing in has already filled the profile. Emptying it proves that the value found afterwards
  // came from this check.
  connection_->profile.reset();

  auto report = check_connection_request(*connection_);
  ASSERT_THAT(report, Succeeds());
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health", "GET /auth/me"));
  // Position 1 is the profile request, after the health probe. These positions rely on
  // sign_in_with_code leaving an empty call log.
  const auto calls = fake_.calls();
  EXPECT_EQ(calls[1].authorization, "Bearer " + token);
  EXPECT_EQ(calls[1].environment, "sandbox");
  EXPECT_EQ(report->version, "2026.12.1");
  EXPECT_EQ(report->api_url, fake_.base("sandbox"));
  EXPECT_EQ(report->profile.user_id, "u-1");
  ASSERT_TRUE(connection_->profile.has_value());
  EXPECT_EQ(*connection_->profile, report->profile);
}

TEST_F(ServiceTest, SessionExpiringWithin30SecondsIsRefreshedFirst) {
  struct Case {
    const char* why;
    std::chrono::seconds remaining;
    bool refresh;
  };
  // The limit is inclusive: with 30 seconds left the session is refreshed, with 31 it is used as
  // it is.
  const Case cases[] = {
      {"31 s left", 31s, false},
      {"30 s left", 30s, true},
      {"already expired", -5s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    sign_in_with_code(*connection_);
    // Both tokens are copied into strings because a refresh replaces the ones the connection
    // holds.
    const std::string old_refresh(connection_->session->refresh_token.view());
    const std::string old_access(connection_->session->access_token.view());
    // Moves the clock instead of the session: for 30 s left it is set 30 s before expiry, and for
    // -5 s it lands 5 s after it.
    now_ = connection_->session->expires_at - c.remaining;

    ASSERT_THAT(check_connection_request(*connection_), Succeeds());
    const auto calls = fake_.calls();
    if (!c.refresh) {
      EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health", "GET /auth/me"));
      continue;
    }
    EXPECT_THAT(fake_.call_lines(),
                ElementsAre("GET /health", "POST /auth/refresh", "GET /auth/me"));
    // The refresh request identifies itself by the refresh token in its body and sends no
    // authorization header; the profile request that follows must already use the new access
    // token.
    EXPECT_FALSE(calls[1].has_authorization);
    EXPECT_EQ(calls[1].body, R"({"refresh_token":")" + old_refresh + R"("})");
    EXPECT_NE(connection_->session->access_token.view(), old_access);
    EXPECT_EQ(calls[2].authorization,
              "Bearer " + std::string(connection_->session->access_token.view()));
    // The new lifetime counts from the moment of the refresh, not from the old expiry.
    EXPECT_EQ(connection_->session->expires_at, now_ + 3600s);
  }
}

TEST_F(ServiceTest, RefusedRefreshDropsTheSessionButKeepsTheProfile) {
  for (const int status : {401, 403}) {
    SCOPED_TRACE(status);
    sign_in_with_code(*connection_);
    fake_.configure([&](auto& s) { s.refresh_status = status; });
    // Uses up the session's lifetime, so the check has to refresh before it can read the profile.
    advance(3600s);

    auto report = check_connection_request(*connection_);
    EXPECT_THAT(report, FailsWith(status == 401 ? "unauthorized" : "forbidden"));
    EXPECT_FALSE(connection_->session.has_value());
    EXPECT_TRUE(connection_->profile.has_value());
    // The profile alone does not count as being signed in; that takes a session.
    EXPECT_THAT(signed_in_account(*connection_), FailsWith("not_signed_in"));
    fake_.clear_log();
    // Without a session the check stops before the health probe, which is why the log must stay
    // empty.
    EXPECT_THAT(check_connection_request(*connection_), FailsWith("not_signed_in"));
    EXPECT_TRUE(fake_.calls().empty());
    fake_.configure([](auto& s) { s.refresh_status = 200; });
  }
}

TEST_F(ServiceTest, FailedRefreshKeepsTheOldSessionAndIsTriedAgain) {
  auto quick = make_connection(10000ms);
  sign_in_with_code(*quick);
  const std::string access(quick->session->access_token.view());
  advance(3600s);
  {
    // A refresh that never answers runs out the time-out; the health request
    // before it must be answered within it, so the time-out grows while a
    // loaded machine is too slow for that. Each try uses a connection of its
    // own holding the signed-in session.
    SCOPED_TRACE("time-out");
    fake_.set_answer("POST", "/auth/refresh", {.mode = Answer::Mode::silent});
    // Declared outside the lambda because the connection of the last try is inspected after the
    // loop has ended.
    std::unique_ptr<TavrimenoConnection> silent;
    const auto checked = tesmora::testing::with_growing_timeout(
        250ms, 8000ms,
        [&](std::chrono::milliseconds timeout) {
          silent = make_connection(timeout);
          const auto& session = *quick->session;
          // The tokens are cloned so that `quick` keeps its own session for the cases further
          // down.
          silent->session = Session{session.access_token.clone(), session.refresh_token.clone(), session.expires_at,
                                    session.environment};
          // The retry condition counts logged requests, so each try needs an empty log. Fewer than
          // two means the refresh was not reached and the time-out hit the health request instead.
          fake_.clear_log();
          return check_connection_request(*silent);
        },
        [&](const auto&) { return fake_.call_lines().size() < 2; });
    EXPECT_THAT(checked, FailsWith("timeout"));
    EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health", "POST /auth/refresh"));
    ASSERT_TRUE(silent->session.has_value());
    EXPECT_EQ(silent->session->access_token.view(), access);
  }
  struct Case {
    const char* why;
    Answer answer;
    const char* code;
  };
  // A 200 answer with a lifetime of zero is as much a failure as a 502. Its tokens "a" and "r"
  // must not replace the working session.
  const Case cases[] = {
      {"zero lifetime",
       {200, R"({"access_token":"a","refresh_token":"r","expires_in":0})"},
       "invalid_response"},
      {"server error", {502, ""}, "server_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.set_answer("POST", "/auth/refresh", c.answer);
    fake_.clear_log();
    EXPECT_THAT(check_connection_request(*quick), FailsWith(c.code));
    EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health", "POST /auth/refresh"));
    ASSERT_TRUE(quick->session.has_value());
    EXPECT_EQ(quick->session->access_token.view(), access);
  }
  // With the prepared answers gone the fake refreshes normally. The clock has not moved since, so
  // the kept session is still due and its old refresh token must still work.
  fake_.clear_answers();
  fake_.clear_log();
  EXPECT_THAT(check_connection_request(*quick), Succeeds());
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health", "POST /auth/refresh", "GET /auth/me"));
}

TEST_F(ServiceTest, ProfileRefusedSignsOutAndRevokesTheRefusedSession) {
  sign_in_with_code(*connection_);
  const std::string access(connection_->session->access_token.view());
  const std::string refresh(connection_->session->refresh_token.view());
  // Planted so that the test can see a pending login being cleared along with the session and
  // profile.
  connection_->pending_login =
      SavedLogin{Environment::sandbox, SecretString("a"), SecretString("b")};
  fake_.set_answer("GET", "/auth/me", {403, R"({"detail":{"error":"nope"}})"});

  EXPECT_THAT(check_connection_request(*connection_), FailsWith("forbidden"));
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health", "GET /auth/me", "POST /auth/logout"));
  const auto logout = fake_.calls()[2];
  // The tokens copied before the check must appear here: the sign-out request goes out with the
  // refused session before that session is forgotten.
  EXPECT_EQ(logout.authorization, "Bearer " + access);
  EXPECT_EQ(logout.body, R"({"refresh_token":")" + refresh + R"("})");
  EXPECT_FALSE(connection_->session || connection_->profile || connection_->pending_login ||
               connection_->pending_challenge);
  EXPECT_FALSE(fake_.access_token_valid(access));
}

TEST_F(ServiceTest, OtherCheckFailuresLeaveSessionAndProfile) {
  sign_in_with_code(*connection_);
  const Profile before = *connection_->profile;
  const std::string access(connection_->session->access_token.view());
  struct Case {
    const char* why;
    const char* method;
    const char* path;
    Answer answer;
    const char* code;
  };
  // A probe must report "healthy" in exactly this spelling, a version that is not empty and the
  // connection's own environment. Failing one of these gives environment_mismatch, while a bad
  // profile answer keeps a code of its own.
  const Case cases[] = {
      {"profile 500", "GET", "/auth/me", {500, ""}, "server_error"},
      {"empty workspace_id",
       "GET",
       "/auth/me",
       {200, R"({"user_id":"u-2","workspace_id":"","role":"r","plan_tier":"p"})"},
       "invalid_response"},
      {"probe for the wrong environment",
       "GET",
       "/health",
       {200, R"({"status":"healthy","version":"1","environment":"production"})"},
       "environment_mismatch"},
      {"probe not healthy",
       "GET",
       "/health",
       {200, R"({"status":"Healthy","version":"1","environment":"sandbox"})"},
       "environment_mismatch"},
      {"probe without version",
       "GET",
       "/health",
       {200, R"({"status":"healthy","version":"","environment":"sandbox"})"},
       "environment_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.set_answer(c.method, c.path, c.answer);
    fake_.clear_log();
    EXPECT_THAT(check_connection_request(*connection_), FailsWith(c.code));
    // A failed probe must end the check there, so the access token is not sent to a service that
    // did not identify itself properly.
    if (std::string_view(c.path) == "/health") {
      EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health"));
    }
    ASSERT_TRUE(connection_->session.has_value());
    EXPECT_EQ(connection_->session->access_token.view(), access);
    EXPECT_EQ(*connection_->profile, before);
    // Otherwise an answer prepared for one path would still apply in later cases and could hide
    // what they test.
    fake_.clear_answers();
  }
  // A profile without organisation_id and email is accepted.
  fake_.configure([](auto& s) {
    s.profile_body = R"({"user_id":"u-3","workspace_id":"w-3","role":"r","plan_tier":"p"})";
  });
  auto report = check_connection_request(*connection_);
  ASSERT_THAT(report, Succeeds());
  EXPECT_FALSE(report->profile.organisation_id || report->profile.email);
  EXPECT_EQ(connection_->profile->user_id, "u-3");
}

TEST_F(ServiceTest, UnreachableServiceDuringCheckChangesNothing) {
  // Nothing is expected to listen on this local port, so connecting fails. Sharing the test clock
  // keeps the hand-made session an hour from expiry.
  auto unreachable = build_tavrimeno_connection(
      {.sandbox_base = "https://127.0.0.1:1/api/v1", .now = [this] { return now_; }});
  ASSERT_TRUE(unreachable.has_value());
  auto& connection = **unreachable;
  connection.session =
      Session{SecretString("at"), SecretString("rt"), now_ + 3600s, Environment::sandbox};
  connection.profile = Profile{"u", std::nullopt, "w", std::nullopt, "r", "p"};
  EXPECT_THAT(check_connection_request(connection), FailsWith("network"));
  EXPECT_TRUE(connection.session && connection.profile);
  // The fixture's own connection was not signed in, so it is refused locally and the fake sees no
  // request.
  EXPECT_THAT(check_connection_request(*connection_), FailsWith("not_signed_in"));
  EXPECT_TRUE(fake_.calls().empty());

  // Signing out while the service cannot be reached answers false and still
  // signs out.
  EXPECT_FALSE(logout_request(connection));
  EXPECT_FALSE(connection.session || connection.profile);
}

TEST_F(ServiceTest, SignOutClearsEverythingAndReportsTheRevocation) {
  // Only a pending challenge: cleared, true, no request.
  ASSERT_THAT(
      sign_in_request(*connection_, Environment::sandbox, "ana@example.cz", "correct horse"),
      Succeeds());
  // Added by hand next to the challenge. With no session there is nothing to revoke, so signing
  // out succeeds without contacting the service.
  connection_->pending_login =
      SavedLogin{Environment::sandbox, SecretString("a"), SecretString("b")};
  fake_.clear_log();
  EXPECT_TRUE(logout_request(*connection_));
  EXPECT_FALSE(connection_->pending_challenge || connection_->pending_login);
  EXPECT_TRUE(fake_.calls().empty());

  for (const int status : {200, 500}) {
    SCOPED_TRACE(status);
    sign_in_with_code(*connection_);
    const std::string access(connection_->session->access_token.view());
    const std::string refresh(connection_->session->refresh_token.view());
    fake_.configure([&](auto& s) { s.logout_status = status; });
    // The result tells whether the service confirmed the revocation: true for 200, false for 500.
    // Session and profile are gone in both cases.
    EXPECT_EQ(logout_request(*connection_), status == 200);
    EXPECT_THAT(fake_.call_lines(), ElementsAre("POST /auth/logout"));
    EXPECT_EQ(fake_.calls()[0].authorization, "Bearer " + access);
    EXPECT_EQ(fake_.calls()[0].body, R"({"refresh_token":")" + refresh + R"("})");
    EXPECT_FALSE(connection_->session || connection_->profile);
  }
}

}  // namespace
}  // namespace tesmora::tavrimeno
