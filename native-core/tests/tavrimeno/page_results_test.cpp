/*
 * Pins the exact JSON that sign-in outcomes, connection reports, health answers and errors turn
 * into, and how the environment argument is read. Results exist in two forms: a text whose keys
 * keep a fixed order, and a JSON value whose dump sorts them, so the two are compared with
 * different literals for the same input. Nothing here opens a connection; inputs are built by hand
 * and passed straight to the conversion functions.
 */
#include "tavrimeno/page_results.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/environment.hpp"

namespace tesmora::tavrimeno {
namespace {

// Leaves the organisation id and the e-mail unset, so the reports built from it show that absent
// values are written as null rather than left out.
Profile bare_profile() { return {"u-1", std::nullopt, "w-7", std::nullopt, "owner", "pro"}; }

TEST(PageResults, TextKeepsDeclaredOrderAndValuesSortKeys) {
  const LoginOutcome mfa = MfaRequired{std::nullopt};
  EXPECT_EQ(login_outcome_to_json(mfa), R"({"status":"mfa_required","phone_hint":null})");
  // nlohmann::json keeps object keys sorted, so phone_hint comes before status here although the
  // text form puts status first.
  EXPECT_EQ(login_outcome_to_value(mfa).dump(), R"({"phone_hint":null,"status":"mfa_required"})");

  const ConnectionReport report{Environment::production, "https://api.example/api/v1", "", 0,
                                bare_profile()};
  EXPECT_EQ(connection_report_to_json(report),
            R"({"environment":"production","api_url":"https://api.example/api/v1","version":"",)"
            R"("latency_ms":0,"profile":{"user_id":"u-1","organisation_id":null,)"
            R"("workspace_id":"w-7","email":null,"role":"owner","plan_tier":"pro"}})");
  EXPECT_EQ(connection_report_to_value(report).dump(),
            R"({"api_url":"https://api.example/api/v1","environment":"production",)"
            R"("latency_ms":0,"profile":{"email":null,"organisation_id":null,"plan_tier":"pro",)"
            R"("role":"owner","user_id":"u-1","workspace_id":"w-7"},"version":""})");

  const LoginOutcome connected = Connected{report};
  EXPECT_EQ(login_outcome_to_json(connected),
            R"({"status":"connected","report":)" + connection_report_to_json(report) + "}");
  // Comparing JSON values ignores key order, so this checks content and nesting only.
  EXPECT_EQ(login_outcome_to_value(connected)["report"], connection_report_to_value(report));

  EXPECT_EQ(health_to_json({"healthy", "1.2", Environment::sandbox}),
            R"({"status":"healthy","version":"1.2","environment":"sandbox"})");
  EXPECT_EQ(connect_error_to_json(errors::invalid_code()),
            R"({"code":"invalid_code","message":"Enter the verification code from your SMS."})");
  // The two forms can match as strings here because code sorts before message, which is also the
  // order of the text form.
  EXPECT_EQ(connect_error_to_value(errors::invalid_code()).dump(),
            connect_error_to_json(errors::invalid_code()));
}

TEST(PageResults, LatencyIsWrittenInFull) {
  // The largest 64-bit value, 2^64 - 1, would lose its last digits if it passed through a double,
  // which is exact only up to 2^53.
  ConnectionReport report{Environment::sandbox, "b", "v", std::numeric_limits<std::uint64_t>::max(),
                          bare_profile()};
  EXPECT_THAT(connection_report_to_json(report),
              ::testing::HasSubstr(R"("latency_ms":18446744073709551615,)"));
}

TEST(PageResults, EnvironmentArgumentIsReadExactly) {
  struct Case {
    const char* args;
    // An empty optional means the argument must be refused.
    std::optional<Environment> expected;
  };
  // A name is accepted as a plain string or as an object with that name as its single key and null
  // as its value. Matching is exact: case, a leading space, a short form or two keys at once all
  // lead to refusal.
  const Case cases[] = {
      {R"({"environment":"sandbox"})", Environment::sandbox},
      {R"({"environment":"production"})", Environment::production},
      {R"({"environment":{"production":null}})", Environment::production},
      {R"({"environment":"Sandbox"})", std::nullopt},
      {R"({"environment":" sandbox"})", std::nullopt},
      {R"({"environment":"prod"})", std::nullopt},
      {R"({"environment":null})", std::nullopt},
      {R"({"environment":1})", std::nullopt},
      {R"({"environment":["sandbox"]})", std::nullopt},
      {R"({"environment":{"sandbox":null,"production":null}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto environment = environment_from_arg(nlohmann::json::parse(c.args), "sign_in");
    if (c.expected) {
      ASSERT_TRUE(environment.has_value());
      EXPECT_EQ(*environment, *c.expected);
    } else {
      ASSERT_FALSE(environment.has_value());
      EXPECT_THAT(environment.error(), ::testing::HasSubstr("`environment`"));
      EXPECT_THAT(environment.error(), ::testing::HasSubstr("`sign_in`"));
    }
  }
  // The refusal of an unknown name also lists the accepted ones.
  auto unknown = environment_from_arg(nlohmann::json::parse(R"({"environment":"x"})"), "probe_api");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_THAT(unknown.error(), ::testing::HasSubstr("`sandbox` or `production`"));
}

}  // namespace
}  // namespace tesmora::tavrimeno
