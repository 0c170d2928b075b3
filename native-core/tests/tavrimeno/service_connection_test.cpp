/*
 * Checks the layer that sends requests to the service and turns what comes back into results or
 * errors. Most tests prepare one answer in the fake, send a health probe and compare the error
 * with the expected one. Others call the session and account functions directly, with tokens,
 * profiles and times set by hand. The fake's call log shows what was sent, or that nothing was.
 */
#include "tavrimeno/service_connection.hpp"

#include "service_fixture.hpp"
#include "support/growing_timeout.hpp"
#include "tavrimeno/connection_check.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::ElementsAre;
using Answer = tesmora::testing::TavrimenoFake::Answer;

TEST(ServiceConnection, BuiltInAddressesAreHttpsApiV1) {
  // Default settings are used, so the addresses checked are the built-in ones; no request is sent.
  auto connection = build_tavrimeno_connection();
  ASSERT_TRUE(connection.has_value());
  for (const auto environment : {Environment::sandbox, Environment::production}) {
    const std::string_view base = api_base(**connection, environment);
    EXPECT_TRUE(base.starts_with("https://")) << base;
    EXPECT_TRUE(base.ends_with("/api/v1")) << base;
    EXPECT_EQ(api_url(**connection, environment, "/health"), std::string(base) + "/health");
  }
  // If both names led to the same address, choosing the sandbox would have no effect.
  EXPECT_NE(api_base(**connection, Environment::sandbox),
            api_base(**connection, Environment::production));
}

TEST_F(ServiceTest, StatusesAndErrorDetailsMapToTheirErrors) {
  const std::string not_verified = R"({"detail":{"error":"email_not_verified"}})";
  struct Case {
    const char* why;
    Answer answer;
    ConnectError expected;
  };
  // The error detail takes precedence over the status for 400, 401 and 403, but only on an exact
  // match inside a detail object. With different case, an added space or plain text in its place,
  // the 401 keeps its ordinary meaning. A 304 counts as a redirect even without a target, and a
  // 200 is accepted only if its whole body is valid JSON.
  const Case cases[] = {
      {"401 not verified", {401, not_verified}, errors::email_not_verified()},
      {"400 not verified", {400, not_verified}, errors::email_not_verified()},
      {"403 not verified", {403, not_verified}, errors::email_not_verified()},
      {"detail in capitals",
       {401, R"({"detail":{"error":"EMAIL_NOT_VERIFIED"}})"},
       errors::unauthorized()},
      {"detail with a space",
       {401, R"({"detail":{"error":"email_not_verified "}})"},
       errors::unauthorized()},
      {"detail as plain text", {401, R"({"detail":"email_not_verified"})"}, errors::unauthorized()},
      {"403", {403, "{}"}, errors::forbidden()},
      {"423", {423, ""}, errors::account_locked()},
      {"429", {429, ""}, errors::rate_limited()},
      {"302", {302, "", "text/plain", "https://elsewhere.example/"}, errors::redirect_blocked()},
      {"304", {304, ""}, errors::redirect_blocked()},
      {"503 with HTML", {503, "<html>down</html>", "text/html"}, errors::server_error()},
      {"599", {599, ""}, errors::server_error()},
      {"404 empty", {404, ""}, errors::request_failed()},
      {"402", {402, ""}, errors::request_failed()},
      {"418", {418, ""}, errors::request_failed()},
      {"200 empty", {200, ""}, errors::invalid_response()},
      {"200 not JSON", {200, "healthy"}, errors::invalid_response()},
      {"200 JSON then text",
       {200, R"({"status":"healthy","version":"1","environment":"sandbox"}ok)"},
       errors::invalid_response()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.set_answer("GET", "/health", c.answer);
    // The log is emptied for each case so that the single expected line belongs to this probe
    // alone.
    fake_.clear_log();
    auto health = probe_api_request(*connection_, Environment::sandbox);
    ASSERT_FALSE(health.has_value());
    EXPECT_EQ(health.error(), c.expected);
    // Nothing is followed or retried.
    EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health"));
  }
  // White space after the JSON is accepted, where the trailing "ok" in the table was not.
  fake_.set_answer(
      "GET", "/health",
      {200, "{\"status\":\"healthy\",\"version\":\"1\",\"environment\":\"sandbox\"} \r\n"});
  EXPECT_THAT(probe_api_request(*connection_, Environment::sandbox), Succeeds());
  EXPECT_EQ(fake_.calls().back().user_agent, "Tesmora/0.3.0 Tavrimeno-Connect");
  // The probe needs no session and sends no credentials.
  EXPECT_FALSE(fake_.calls().back().has_authorization);
}

TEST_F(ServiceTest, TransportFailuresGiveTimeoutOrNetwork) {
  // A silent peer outlasts any short time-out. A stalled one must send its
  // status within the time-out, which grows while a loaded machine is too
  // slow for that (the outcome is then a time-out).
  using Mode = Answer::Mode;
  struct Case {
    const char* why;
    Answer answer;
    ConnectError expected;
  };
  // Once a status has arrived it decides the error: a cut-off body after 200 is an invalid
  // response, after 500 it is still a server error. Only a peer that sends nothing gives a
  // time-out.
  const Case cases[] = {
      {"no answer at all", {200, "", "application/json", std::nullopt, Mode::silent}, errors::timeout()},
      {"2xx body stalls", {200, R"({"status":)", "application/json", std::nullopt, Mode::stalled},
       errors::invalid_response()},
      {"error body stalls", {500, "{", "application/json", std::nullopt, Mode::stalled}, errors::server_error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.set_answer("GET", "/health", c.answer);
    const auto stalls = c.answer.mode == Mode::stalled;
    // Starts at 250 ms and may grow to 8000 ms. The last function tells whether an outcome calls
    // for another attempt: a time-out does for the stalled cases, while for the silent one it is
    // the expected result and is taken at once.
    auto health = tesmora::testing::with_growing_timeout(
        250ms, 8000ms,
        [&](std::chrono::milliseconds timeout) {
          // The time-out is fixed when a connection is built, so each attempt needs a new one.
          return probe_api_request(*make_connection(timeout), Environment::sandbox);
        },
        [&](const auto& outcome) { return stalls && !outcome && outcome.error() == errors::timeout(); });
    ASSERT_FALSE(health.has_value());
    EXPECT_EQ(health.error(), c.expected);
  }
  fake_.clear_answers();

  // Without the fake's CA file its certificate cannot be verified, which is reported as a network
  // error.
  auto untrusting = make_connection(5000ms, /*trust_fake=*/false);
  auto untrusted = probe_api_request(*untrusting, Environment::sandbox);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error(), errors::network());

  // A plain-http base address is refused before anything is sent.
  fake_.clear_log();
  // Replaces the five characters of "https" with "http" and keeps the rest, so the address still
  // points at the fake.
  auto plain = build_tavrimeno_connection(
      {.sandbox_base = "http" + fake_.base("sandbox").substr(5), .extra_ca_file = fake_.ca_file()});
  // Building succeeds even with this address; the refusal comes only when a request is made.
  ASSERT_TRUE(plain.has_value());
  auto refused = probe_api_request(**plain, Environment::sandbox);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), errors::network());
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(ServiceTest, SessionLifetimeIsCheckedAndCappedAtOneDay) {
  struct Case {
    const char* why;
    const char* access;
    const char* refresh;
    std::uint64_t expires_in;
    // Empty where the tokens must be refused with invalid_response.
    std::optional<std::chrono::seconds> lifetime;
  };
  // 604800 seconds are seven days and come out as 86400. Zero is refused rather than stored as a
  // session that has already ended, and both tokens must be non-empty.
  const Case cases[] = {
      {"one week is cut to a day", "a", "r", 604800, std::chrono::seconds(86400)},
      {"one second", "a", "r", 1, std::chrono::seconds(1)},
      {"zero lifetime", "a", "r", 0, std::nullopt},
      {"empty refresh token", "a", "", 60, std::nullopt},
      {"empty access token", "", "r", 60, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto session = session_from_tokens(
        TokenPair{SecretString(c.access), SecretString(c.refresh), c.expires_in},
        Environment::production, now_);
    if (c.lifetime) {
      ASSERT_THAT(session, Succeeds());
      // The expiry is counted from the time passed in, so the comparison can be exact.
      EXPECT_EQ(session->expires_at, now_ + *c.lifetime);
      EXPECT_EQ(session->environment, Environment::production);
    } else {
      EXPECT_THAT(session, FailsWith("invalid_response"));
    }
  }
}

TEST_F(ServiceTest, SignedInAccountNeedsSessionAndProfileAndAsksNothing) {
  EXPECT_THAT(signed_in_account(*connection_), FailsWith("not_signed_in"));
  // A session without a profile is not enough, so the next call still answers not_signed_in. The
  // expiry lies ten seconds before the fixture's current time.
  connection_->session =
      Session{SecretString("at"), SecretString("rt"), now_ - 10s, Environment::production};
  EXPECT_THAT(signed_in_account(*connection_), FailsWith("not_signed_in"));
  const Profile profile{"u", "o", "w", "e@x", "r", "p"};
  connection_->profile = profile;
  // The session has already expired: the report is made all the same.
  auto report = signed_in_account(*connection_);
  ASSERT_THAT(report, Succeeds());
  EXPECT_EQ(report->environment, Environment::production);
  // The address follows from the environment stored in the session; the caller passes none.
  EXPECT_EQ(report->api_url, fake_.base("production"));
  // Version and latency would have to come from asking the service. Since nothing is asked, they
  // stay empty and zero.
  EXPECT_EQ(report->version, "");
  EXPECT_EQ(report->latency_ms, 0u);
  EXPECT_EQ(report->profile, profile);
  EXPECT_TRUE(fake_.calls().empty());
}

}  // namespace
}  // namespace tesmora::tavrimeno
