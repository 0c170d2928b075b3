/*
 * Drives a sign-in step by step against the fake service: password, SMS code, exchange of the
 * ticket for a session, and the closing check that loads the profile. The connection carries the
 * state between the calls: a pending challenge after the password, then a session and profile once
 * connected. The tests check the answer, that state and the exact order of requests, because a
 * failure at one step must stop the later ones and leave nothing half signed in.
 */
#include "tavrimeno/sign_in.hpp"

#include <nlohmann/json.hpp>

#include "service_fixture.hpp"
#include "tavrimeno/connection_check.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Answer = tesmora::testing::TavrimenoFake::Answer;

// These match what the fake accepts by default, so a sign-in with them fails only if the test
// arranges it.
constexpr const char* kEmail = "ana@example.cz";
constexpr const char* kPassword = "correct horse";

// Lets tests compare single fields without depending on the key order of the request. Parsing
// throws on a body that is not JSON, which fails the test.
nlohmann::json body_of(const tesmora::testing::TavrimenoFake::Call& call) {
  return nlohmann::json::parse(call.body);
}

TEST_F(ServiceTest, SmsSignInSurvivesAWrongCodeAndConnects) {
  auto outcome = sign_in_request(*connection_, Environment::production, kEmail, kPassword);
  ASSERT_THAT(outcome, Succeeds());
  EXPECT_EQ(login_outcome_to_json(*outcome),
            R"({"status":"mfa_required","phone_hint":"+420 *** *** 789"})");
  ASSERT_TRUE(connection_->pending_challenge.has_value());
  EXPECT_EQ(connection_->pending_challenge->environment, Environment::production);
  // The password alone gives no session; until the code is accepted there is only the challenge.
  EXPECT_FALSE(connection_->session.has_value());

  // A refused code must not use up the challenge, or one typing mistake would force the user to
  // start again with the password.
  EXPECT_THAT(verify_mfa_request(*connection_, "654321"), FailsWith("unauthorized"));
  ASSERT_TRUE(connection_->pending_challenge.has_value());

  auto connected = verify_mfa_request(*connection_, "123456");
  ASSERT_THAT(connected, Succeeds());
  EXPECT_EQ(login_outcome_to_json(*connected),
            R"({"status":"connected","report":{"environment":"production","api_url":")" +
                fake_.base("production") +
                R"(","version":"2026.12.1","latency_ms":0,"profile":{"user_id":"u-1",)"
                R"("organisation_id":"org-9","workspace_id":"w-7","email":"ana@example.cz",)"
                R"("role":"owner","plan_tier":"pro"}}})");
  EXPECT_FALSE(connection_->pending_challenge.has_value());
  ASSERT_TRUE(connection_->session.has_value());
  EXPECT_EQ(connection_->session->environment, Environment::production);

  // The health check comes before the login, so the password is not sent until the service has
  // answered it. The two 2fa lines are the wrong and the right code; health and profile are then
  // fetched with the new session in place.
  EXPECT_THAT(
      fake_.call_lines(),
      ElementsAre("GET /health", "POST /auth/login", "POST /auth/login/2fa", "POST /auth/login/2fa",
                  "POST /auth/login/ticket", "GET /health", "GET /auth/me"));
  const auto calls = fake_.calls();
  for (const auto& call : calls) {
    EXPECT_EQ(call.environment, "production") << call.line();
    // The profile request is the only one allowed to carry the authorization header. The calls
    // that lead to the session must not have one, and neither must the health check after it.
    if (call.path != "/auth/me") {
      EXPECT_FALSE(call.has_authorization) << call.line();
    }
  }
  // Index 4 is the ticket exchange in the order listed above; 2 and 3 are the two code checks.
  EXPECT_EQ(calls[4].body, R"({"ticket":"tk-2","trust_device":false})");
  // The challenge id went out unchanged with each code.
  EXPECT_EQ(body_of(calls[2])["challenge_id"], body_of(calls[3])["challenge_id"]);
  EXPECT_EQ(body_of(calls[3])["code"], "123456");
}

TEST_F(ServiceTest, SignInWithoutSecondFactorConnectsAtOnce) {
  // With the second step off, the login answer leads straight to the ticket exchange, so one call
  // does the whole sign-in.
  fake_.configure([](auto& s) { s.mfa = false; });
  auto outcome = sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword);
  ASSERT_THAT(outcome, Succeeds());
  ASSERT_TRUE(std::holds_alternative<Connected>(*outcome));
  EXPECT_THAT(fake_.call_lines(),
              ElementsAre("GET /health", "POST /auth/login", "POST /auth/login/ticket",
                          "GET /health", "GET /auth/me"));
  // A phone hint that is absent stays absent.
  fake_.configure([](auto& s) {
    s.mfa = true;
    s.phone_hint.reset();
  });
  // The connection is still signed in from the first half of the test, so this call has a session
  // to end first.
  auto mfa = sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword);
  ASSERT_THAT(mfa, Succeeds());
  EXPECT_EQ(login_outcome_to_json(*mfa), R"({"status":"mfa_required","phone_hint":null})");
  // The second sign-in first revoked the first one's session.
  EXPECT_THAT(fake_.call_lines(), ::testing::Contains("POST /auth/logout"));
}

TEST_F(ServiceTest, ResendReplacesTheChallengeId) {
  ASSERT_THAT(sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword), Succeeds());
  // Copied into a string because the resend replaces the challenge that the view points into.
  const std::string first(connection_->pending_challenge->challenge_id.view());
  auto resent = resend_mfa_request(*connection_);
  ASSERT_THAT(resent, Succeeds());
  EXPECT_EQ(login_outcome_to_json(*resent),
            R"({"status":"mfa_required","phone_hint":"+420 *** *** 789"})");
  const std::string second(connection_->pending_challenge->challenge_id.view());
  EXPECT_NE(first, second);
  // The resend request itself still has to name the old id; only later calls use the new one.
  EXPECT_EQ(body_of(fake_.calls().back())["challenge_id"], first);

  ASSERT_THAT(verify_mfa_request(*connection_, "123456"), Succeeds());
  const auto calls = fake_.calls();
  // The path is compared in full, so the resend call, whose path merely starts the same way, is
  // not picked up.
  const auto verify = std::find_if(calls.begin(), calls.end(),
                                   [](const auto& c) { return c.path == "/auth/login/2fa"; });
  ASSERT_NE(verify, calls.end());
  EXPECT_EQ(body_of(*verify)["challenge_id"], second);
  EXPECT_EQ(verify->environment, "sandbox");

  // Without a pending challenge there is nothing to resend.
  EXPECT_THAT(resend_mfa_request(*connection_), FailsWith("not_signed_in"));
  // An empty new id is refused and the challenge stays.
  ASSERT_THAT(sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword), Succeeds());
  // This is a new challenge from the sign-in just above; the id compared earlier was used up by
  // the successful code.
  const std::string kept(connection_->pending_challenge->challenge_id.view());
  fake_.set_answer("POST", "/auth/login/2fa/resend", {200, R"({"challenge_id":""})"});
  EXPECT_THAT(resend_mfa_request(*connection_), FailsWith("invalid_response"));
  EXPECT_EQ(connection_->pending_challenge->challenge_id.view(), kept);
}

TEST_F(ServiceTest, SignInInputRules) {
  // 306 letters plus the 14 bytes of "@example.cz.cz" make exactly 320.
  const std::string at_320 = std::string(306, 'a') + "@example.cz.cz";
  ASSERT_EQ(at_320.size(), 320u);
  struct Case {
    const char* why;
    std::string email;
    std::string password;
    // Means that the input gets as far as the login request, not that the fake accepts the
    // password. The 1024-byte password passes the length check but is not the one the fake
    // expects.
    bool accepted;
  };
  // The length limit applies to the e-mail as given: 320 bytes and one space make 321 and are
  // refused although trimming would bring them back to 320. The check for an empty e-mail comes
  // after trimming, so one made only of spaces is refused too.
  const Case cases[] = {
      {"e-mail of 320 bytes", at_320, kPassword, true},
      {"321 bytes, 320 after trimming", at_320 + " ", kPassword, false},
      {"e-mail of only spaces", "   ", kPassword, false},
      {"e-mail of only Unicode spaces", "\u00a0\u3000", kPassword, false},
      {"empty password", kEmail, "", false},
      {"password of 1024 bytes", kEmail, std::string(1024, 'p'), true},
      {"password of 1025 bytes", kEmail, std::string(1025, 'p'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.clear_log();
    auto outcome = sign_in_request(*connection_, Environment::sandbox, c.email, c.password);
    const auto lines = fake_.call_lines();
    if (c.accepted) {
      EXPECT_THAT(lines, ::testing::Contains("POST /auth/login"));
    } else {
      EXPECT_THAT(outcome, FailsWith("invalid_input"));
      EXPECT_THAT(lines, ::testing::Not(::testing::Contains("GET /health")));
    }
  }

  // The e-mail goes out trimmed of Unicode white space, the password as typed.
  fake_.clear_log();
  // The spaces around the password reach the service, which therefore refuses it. That failure
  // ends the sign-in, so the last logged call is the login.
  ASSERT_THAT(sign_in_request(*connection_, Environment::sandbox, "\u00a0 ana@example.cz\t\n",
                              " correct horse "),
              FailsWith("unauthorized"));
  const auto login = fake_.calls().back();
  EXPECT_EQ(login.body, R"({"email":"ana@example.cz","password":" correct horse "})");
}

TEST_F(ServiceTest, RefusedInputStillSignsOutFirst) {
  sign_in_with_code(*connection_);
  // Copied first, because the next call discards the session that owns the token.
  const std::string access(connection_->session->access_token.view());
  EXPECT_THAT(sign_in_request(*connection_, Environment::production, "  ", kPassword),
              FailsWith("invalid_input"));
  // The blank e-mail is refused, yet the old session has already been revoked at the service. A
  // caller must not assume that a refused sign-in leaves the earlier one in place.
  EXPECT_THAT(fake_.call_lines(), ElementsAre("POST /auth/logout"));
  EXPECT_FALSE(fake_.access_token_valid(access));
  EXPECT_FALSE(connection_->session || connection_->profile);

  // A pending sandbox challenge is dropped by a production sign-in's first step.
  ASSERT_THAT(sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword), Succeeds());
  ASSERT_TRUE(connection_->pending_challenge.has_value());
  // The empty password stops this sign-in before any login, so the missing challenge below can
  // only come from the clean-up at its start.
  EXPECT_THAT(sign_in_request(*connection_, Environment::production, kEmail, ""),
              FailsWith("invalid_input"));
  EXPECT_FALSE(connection_->pending_challenge.has_value());
}

TEST_F(ServiceTest, CodeIsCheckedBeforeAnythingElse) {
  struct Case {
    const char* why;
    std::string code;
    bool well_formed;
  };
  // A code is 4 to 10 ASCII digits and is not trimmed. The four Arabic-Indic digits take eight
  // bytes in UTF-8, so they would pass a check of byte length alone; they are refused because they
  // are not ASCII digits.
  const Case cases[] = {
      {"4 digits", "1234", true},
      {"10 digits", "1234567890", true},
      {"3 digits", "123", false},
      {"11 digits", "12345678901", false},
      {"a letter", "12a45", false},
      {"a space before", " 1234", false},
      {"Arabic-Indic digits", "\u0661\u0662\u0663\u0664", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // No sign-in has been started, so a well-formed code gets past the format check and fails for
    // lack of a challenge. The two error codes thus show which check was reached.
    EXPECT_THAT(verify_mfa_request(*connection_, c.code),
                FailsWith(c.well_formed ? "not_signed_in" : "invalid_code"));
  }
  EXPECT_TRUE(fake_.calls().empty());

  ASSERT_THAT(sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword), Succeeds());
  fake_.clear_log();
  // Now a challenge is pending, and a badly formed code costs nothing: no request goes out and the
  // user can try again.
  EXPECT_THAT(verify_mfa_request(*connection_, "12 34"), FailsWith("invalid_code"));
  EXPECT_TRUE(fake_.calls().empty());
  EXPECT_TRUE(connection_->pending_challenge.has_value());
}

TEST_F(ServiceTest, LoginAnswersWithoutWhatTheyNeedAreRefused) {
  struct Case {
    const char* why;
    const char* body;
  };
  // mfa_required decides which field is needed. If it is true the challenge id must be usable, and
  // a ticket beside a null id does not replace it; if it is false the ticket must be there, and a
  // challenge id does not help. The id with a line break is valid JSON whose escapes decode to a
  // real CR and LF, so it is the decoded value that is refused.
  const Case cases[] = {
      {"challenge id empty", R"({"mfa_required":true,"challenge_id":""})"},
      {"challenge id null", R"({"mfa_required":true,"challenge_id":null,"ticket":"t"})"},
      {"challenge id with a line break",
       "{\"mfa_required\":true,\"challenge_id\":\"c\\r\\nX-Evil: 1\"}"},
      {"no ticket", R"({"mfa_required":false,"challenge_id":"c"})"},
      {"empty ticket", R"({"mfa_required":false,"ticket":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_.set_answer("POST", "/auth/login", {200, c.body});
    fake_.clear_log();
    EXPECT_THAT(sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword),
                FailsWith("invalid_response"));
    EXPECT_FALSE(connection_->pending_challenge || connection_->session);
    // The sequence ends at the login: no ticket exchange is tried after an unusable answer.
    EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health", "POST /auth/login"));
  }
  // With mfa_required true a ticket in the same answer is not exchanged.
  fake_.set_answer("POST", "/auth/login",
                   {200, R"({"mfa_required":true,"challenge_id":"c-9","ticket":"tk-x"})"});
  fake_.clear_log();
  ASSERT_THAT(sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword), Succeeds());
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health", "POST /auth/login"));
  EXPECT_EQ(connection_->pending_challenge->challenge_id.view(), "c-9");
}

TEST_F(ServiceTest, FailuresAfterAnAcceptedCodeLeaveNoSignIn) {
  // The ticket exchange fails: the challenge is gone, a further code check
  // finds nothing pending.
  ASSERT_THAT(sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword), Succeeds());
  // The code itself is accepted and only the next step fails. Unlike a wrong code, an accepted one
  // uses up the challenge, so the user has to start again with the password.
  fake_.set_answer("POST", "/auth/login/ticket", {500, ""});
  EXPECT_THAT(verify_mfa_request(*connection_, "123456"), FailsWith("server_error"));
  EXPECT_FALSE(connection_->pending_challenge || connection_->session);
  EXPECT_THAT(verify_mfa_request(*connection_, "123456"), FailsWith("not_signed_in"));
  fake_.clear_answers();

  // The check after the exchange fails: the new session is revoked again and
  // the check's failure is answered.
  fake_.configure([](auto& s) { s.mfa = false; });
  // Login and ticket exchange now succeed, so a session exists at the service when loading the
  // profile fails.
  fake_.set_answer("GET", "/auth/me", {500, ""});
  fake_.clear_log();
  EXPECT_THAT(sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword),
              FailsWith("server_error"));
  EXPECT_FALSE(connection_->session || connection_->profile);
  // The logout is the last call, so the session is not left open at the service, and its outcome
  // does not hide the server_error returned above.
  EXPECT_EQ(fake_.call_lines().back(), "POST /auth/logout");

  // A session-building failure stores nothing.
  fake_.clear_answers();
  // The exchange answers 200, but an empty refresh token cannot make a session, so this fails
  // while the tokens are being turned into one.
  fake_.set_answer("POST", "/auth/login/ticket",
                   {200, R"({"access_token":"a","refresh_token":"","expires_in":60})"});
  EXPECT_THAT(sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword),
              FailsWith("invalid_response"));
  EXPECT_FALSE(connection_->session.has_value());
}

TEST_F(ServiceTest, ServiceErrorsOfTheLoginPassThrough) {
  // The detail in the body decides here: a plain 403 would give the forbidden error instead.
  fake_.set_answer("POST", "/auth/login", {403, R"({"detail":{"error":"email_not_verified"}})"});
  auto outcome = sign_in_request(*connection_, Environment::sandbox, kEmail, kPassword);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), errors::email_not_verified());
  EXPECT_EQ(outcome.error().message, "Verify your Tavrimeno email address before signing in.");
  // The health answer names the sandbox while the sign-in asks for production. The mismatch is
  // found before the login, so the password does not go to a service of the wrong environment.
  fake_.set_answer("GET", "/health",
                   {200, R"({"status":"healthy","version":"1","environment":"sandbox"})"});
  fake_.clear_log();
  EXPECT_THAT(sign_in_request(*connection_, Environment::production, kEmail, kPassword),
              FailsWith("environment_mismatch"));
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET /health"));
}

}  // namespace
}  // namespace tesmora::tavrimeno
