/*
 * Feeds literal JSON text to the readers of service answers and compares the bodies that the
 * request builders write. Accepted answers come first, then tables of refused ones that all end in
 * a single error code, then limit values that must be read exactly. The last test checks builder
 * output byte for byte and, for awkward characters, through a separate JSON parser. The tests
 * share no state, so their order does not matter.
 */
#include "tavrimeno/wire_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/matchers.hpp"

namespace tesmora::tavrimeno {
namespace {

// Broken JSON and well-formed JSON with a wrong member give the same code, so only the
// SCOPED_TRACE text tells which row failed.
constexpr const char* kBadRead = "invalid_response";

TEST(WireRecords, LoginStartReadsOptionalMembersAndSkipsUnknownOnes) {
  // The body ends in a space, a line break and a tab: white space after the document is accepted,
  // while any other trailing text is refused in the table below.
  auto start = read_login_start_json(
      R"({"mfa_required":false,"ticket":"tk-1","extra":[1,{"a":null}],"challenge_id":null} )"
      "\n\t");
  ASSERT_THAT(start, Succeeds());
  EXPECT_FALSE(start->mfa_required);
  ASSERT_TRUE(start->ticket.has_value());
  EXPECT_EQ(start->ticket->view(), "tk-1");
  // A null challenge_id and an absent phone_hint both come back as empty optionals.
  EXPECT_FALSE(start->challenge_id.has_value());
  EXPECT_FALSE(start->phone_hint.has_value());

  auto mfa =
      read_login_start_json(R"({"mfa_required":true,"challenge_id":"c","phone_hint":"*12"})");
  ASSERT_THAT(mfa, Succeeds());
  EXPECT_TRUE(mfa->mfa_required);
  EXPECT_EQ(mfa->challenge_id->view(), "c");
  EXPECT_EQ(mfa->phone_hint, "*12");
}

TEST(WireRecords, UnreadableBodiesGiveInvalidResponse) {
  struct Case {
    const char* why;
    std::string body;
  };
  // A repeated ticket is refused even when both values agree, so neither is quietly picked. The
  // line break is written as JSON escapes, which means the check applies to the decoded text; the
  // bytes c2 85 are U+0085 in UTF-8. In the last row the outer object plus 127 arrays make 128
  // levels.
  const Case login_cases[] = {
      {"empty body", ""},
      {"not JSON", "<html>ok</html>"},
      {"JSON followed by text", R"({"mfa_required":false,"ticket":"t"} x)"},
      {"two documents", R"({"mfa_required":false}{})"},
      {"array instead of object", R"([null,false,null,null])"},
      {"mfa_required missing", R"({"ticket":"t"})"},
      {"mfa_required null", R"({"mfa_required":null,"ticket":"t"})"},
      {"mfa_required as text", R"({"mfa_required":"false","ticket":"t"})"},
      {"ticket twice, equal values", R"({"mfa_required":false,"ticket":"t","ticket":"t"})"},
      {"ticket a number", R"({"mfa_required":false,"ticket":5})"},
      {"ticket with a line break", "{\"mfa_required\":false,\"ticket\":\"t\\r\\nX-A: b\"}"},
      {"challenge id with a C1 control", "{\"mfa_required\":true,\"challenge_id\":\"c\xc2\x85\"}"},
      {"nesting of 128 levels",
       R"({"mfa_required":false,"x":)" + std::string(127, '[') + std::string(127, ']') + "}"},
  };
  for (const auto& c : login_cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(read_login_start_json(c.body), FailsWith(kBadRead));
  }
  // 127 levels in all are still read.
  EXPECT_THAT(read_login_start_json(R"({"mfa_required":false,"x":)" + std::string(126, '[') +
                                    std::string(126, ']') + "}"),
              Succeeds());

  // The lifetime must be written as plain digits: 60.0 and 6e1 both equal 60, and -0 equals 0, yet
  // the spelling alone refuses them. The value 18446744073709551616 is 2^64, one more than 64
  // unsigned bits can hold.
  const Case pair_cases[] = {
      {"fraction, even zero", R"({"access_token":"a","refresh_token":"r","expires_in":60.0})"},
      {"exponent", R"({"access_token":"a","refresh_token":"r","expires_in":6e1})"},
      {"negative", R"({"access_token":"a","refresh_token":"r","expires_in":-1})"},
      {"negative zero", R"({"access_token":"a","refresh_token":"r","expires_in":-0})"},
      {"above 2^64-1",
       R"({"access_token":"a","refresh_token":"r","expires_in":18446744073709551616})"},
      {"as text", R"({"access_token":"a","refresh_token":"r","expires_in":"60"})"},
      {"token with a tab", "{\"access_token\":\"a\\tb\",\"refresh_token\":\"r\",\"expires_in\":1}"},
      {"refresh token missing", R"({"access_token":"a","expires_in":1})"},
  };
  for (const auto& c : pair_cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(read_token_pair_json(c.body), FailsWith(kBadRead));
  }

  // An optional member of the wrong type, such as a numeric email, fails the whole body; it is not
  // treated as absent.
  const Case profile_cases[] = {
      {"role null", R"({"user_id":"u","workspace_id":"w","role":null,"plan_tier":"p"})"},
      {"user_id a number", R"({"user_id":7,"workspace_id":"w","role":"r","plan_tier":"p"})"},
      {"workspace_id with NUL",
       "{\"user_id\":\"u\",\"workspace_id\":\"w\\u0000\",\"role\":\"r\",\"plan_tier\":\"p\"}"},
      {"email a number",
       R"({"user_id":"u","workspace_id":"w","email":1,"role":"r","plan_tier":"p"})"},
  };
  for (const auto& c : profile_cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(read_profile_json(c.body), FailsWith(kBadRead));
  }

  // Environment names are matched with their case. The object form is accepted only with null
  // inside, as the production case further down shows, so {"sandbox":1} fails.
  const Case health_cases[] = {
      {"capitalised environment", R"({"status":"healthy","version":"1","environment":"Sandbox"})"},
      {"unknown environment", R"({"status":"healthy","version":"1","environment":"staging"})"},
      {"environment null", R"({"status":"healthy","version":"1","environment":null})"},
      {"object form with a value",
       R"({"status":"healthy","version":"1","environment":{"sandbox":1}})"},
      {"version missing", R"({"status":"healthy","environment":"sandbox"})"},
  };
  for (const auto& c : health_cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(read_health_json(c.body), FailsWith(kBadRead));
  }
  // Null does not stand for a missing ticket here, unlike challenge_id in the login start answer.
  EXPECT_THAT(read_resent_json(R"({"phone_hint":"x"})"), FailsWith(kBadRead));
  EXPECT_THAT(read_ticket_json(R"({"ticket":null})"), FailsWith(kBadRead));
}

TEST(WireRecords, NumbersTokensProfilesAndHealthReadExactly) {
  auto pair = read_token_pair_json(
      R"({"refresh_token":"r","access_token":"a","expires_in":18446744073709551615})");
  ASSERT_THAT(pair, Succeeds());
  // This is 2^64-1. Reading it through a double would round it up to 2^64, so the number has to
  // stay an integer all the way.
  EXPECT_EQ(pair->expires_in, 18446744073709551615ull);
  EXPECT_EQ(pair->access_token.view(), "a");
  // Empty tokens and a zero lifetime are read; the session check refuses them.
  EXPECT_THAT(read_token_pair_json(R"({"access_token":"","refresh_token":"","expires_in":0})"),
              Succeeds());

  auto profile = read_profile_json(
      R"({"plan_tier":"pro","role":"owner","workspace_id":"","user_id":"u","ignored":{"x":[]}})");
  ASSERT_THAT(profile, Succeeds());
  EXPECT_EQ(profile->workspace_id, "");
  EXPECT_FALSE(profile->organisation_id.has_value());
  EXPECT_FALSE(profile->email.has_value());

  auto health =
      read_health_json(R"({"status":"Healthy","version":"","environment":{"production":null}})");
  ASSERT_THAT(health, Succeeds());
  // The object form gives the same value as the plain name would. The status keeps its capital
  // letter because it is free text, not a matched name.
  EXPECT_EQ(health->environment, Environment::production);
  EXPECT_EQ(health->status, "Healthy");
}

TEST(WireRecords, RequestBodiesAreCompactAndInOrder) {
  // The spaces around the password must survive, since trimming them would send a different
  // password. The quote and the backslash are escaped.
  EXPECT_EQ(login_body("ana@example.cz", " pa\"ss\\ ").view(),
            R"({"email":"ana@example.cz","password":" pa\"ss\\ "})");
  EXPECT_EQ(verify_code_body("ch-1", "0123").view(), R"({"challenge_id":"ch-1","code":"0123"})");
  EXPECT_EQ(resend_code_body("ch-1").view(), R"({"challenge_id":"ch-1"})");
  EXPECT_EQ(ticket_exchange_body("tk").view(), R"({"ticket":"tk","trust_device":false})");
  EXPECT_EQ(refresh_token_body("rt").view(), R"({"refresh_token":"rt"})");
  // Control characters and non-ASCII text survive a round trip through a
  // standard JSON reader.
  const std::string odd = "p\x01\n\t\xc5\xbe\x7f";
  const auto parsed = nlohmann::json::parse(login_body("e", odd).view());
  EXPECT_EQ(parsed["password"], odd);
}

}  // namespace
}  // namespace tesmora::tavrimeno
