/*
 * Sends named actions through the room's dispatcher against a fake service and a fake credential
 * store, then checks the JSON answers and what the connection still holds. Signing in takes two
 * steps: the first leaves a pending challenge and login, and the code then turns them into a
 * session. Choosing a company, listing companies and building the setup page address come after
 * that session exists. Several tests change the fake between steps, so the order of their lines
 * decides which step meets the failure.
 */
#include "workspace/tavrimeno_room/account_actions.hpp"

#include <nlohmann/json.hpp>

#include "room_fixture.hpp"
#include "workspace/sync_room/sync_room.hpp"

namespace tesmora::workspace::testing {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;

// The password and the remember flag travel only with this first request. The later code request
// carries just the code, so the login has to be held in pending_login until then.
nlohmann::json remembered_sign_in() {
  return nlohmann::json{{"environment", "sandbox"},
                        {"email", "ana@example.cz"},
                        {"password", "correct horse"},
                        {"remember", true}};
}

TEST_F(TavrimenoRoomTest, SmsSignInRemembersTheLogin) {
  EXPECT_EQ(dispatch("tavrimeno/account").value(), (nlohmann::json{{"report", nullptr}, {"signed_in", false}}));
  auto started = dispatch("tavrimeno/sign-in", remembered_sign_in());
  ASSERT_THAT(started, Succeeds());
  EXPECT_EQ(*started, (nlohmann::json{{"phone_hint", "+420 *** *** 789"}, {"status", "mfa_required"}}));
  auto resent = dispatch("tavrimeno/resend-mfa");
  ASSERT_THAT(resent, Succeeds());
  EXPECT_EQ((*resent)["status"], "mfa_required");
  // A malformed code gets invalid_code, while a well-formed wrong one gets unauthorized in a later
  // test. The challenge survives this refusal, because the next request still succeeds with it.
  EXPECT_THAT(dispatch("tavrimeno/mfa", nlohmann::json{{"code", "12"}}), FailsWith("invalid_code"));

  auto connected = dispatch("tavrimeno/mfa", nlohmann::json{{"code", "123456"}});
  ASSERT_THAT(connected, Succeeds());
  EXPECT_EQ((*connected)["status"], "connected");
  EXPECT_EQ((*connected)["remembered"], true);
  auto status = dispatch("tavrimeno/login/status");
  ASSERT_THAT(status, Succeeds());
  EXPECT_EQ((*status)["saved"], true);
  EXPECT_EQ((*status)["username"], "ana@example.cz");

  auto account = dispatch("tavrimeno/account");
  ASSERT_THAT(account, Succeeds());
  EXPECT_EQ((*account)["signed_in"], true);
  EXPECT_EQ((*account)["report"]["environment"], "sandbox");
  EXPECT_EQ((*account)["report"]["latency_ms"], 0);

  EXPECT_EQ(dispatch("tavrimeno/login/forget").value(), (nlohmann::json{{"forgotten", true}}));
  EXPECT_EQ(dispatch("tavrimeno/login/status").value()["saved"], false);
  // With the stored login forgotten, there is nothing left to sign in with.
  EXPECT_THAT(dispatch("tavrimeno/login/use"), FailsWith("login_not_saved"));
}

TEST_F(TavrimenoRoomTest, AFailingCredentialStoreWarnsButTheSignInStands) {
  ASSERT_THAT(dispatch("tavrimeno/sign-in", remembered_sign_in()), Succeeds());
  // The store goes down between the two steps, so the failure hits the saving that follows an
  // accepted code.
  credentials_->set_available(false);
  auto connected = dispatch("tavrimeno/mfa", nlohmann::json{{"code", "123456"}});
  ASSERT_THAT(connected, Succeeds());
  EXPECT_EQ((*connected)["status"], "connected");
  EXPECT_TRUE((*connected)["credential_warning"].is_string());
  // When saving fails the key is absent, not false, so a reader must test for its presence.
  EXPECT_FALSE(connected->contains("remembered"));
  EXPECT_EQ(dispatch("tavrimeno/account").value()["signed_in"], true);
}

TEST_F(TavrimenoRoomTest, AFailedCodeWithNoChallengeLeftDropsTheKeptLogin) {
  ASSERT_THAT(dispatch("tavrimeno/sign-in", remembered_sign_in()), Succeeds());
  // The code is taken, but the ticket exchange fails: the challenge is gone.
  fake_.set_answer("POST", "/auth/login/ticket", {.status = 500, .body = "{}"});
  EXPECT_THAT(dispatch("tavrimeno/mfa", nlohmann::json{{"code", "123456"}}), FailsWith("server_error"));
  // Both pending values must go together: without a challenge no code can complete this login, and
  // the password would stay in memory for nothing.
  EXPECT_FALSE(with_connection([](auto& c) { return c.pending_login.has_value() || c.pending_challenge.has_value(); }));
  EXPECT_EQ(credentials_->size(), 0u);

  // A failed code while the challenge stays keeps the login for remembering.
  fake_.clear_answers();
  // The forced 500 answer has been cleared, so this round reaches the fake's ordinary handling and
  // the wrong code alone causes the failure.
  ASSERT_THAT(dispatch("tavrimeno/sign-in", remembered_sign_in()), Succeeds());
  EXPECT_THAT(dispatch("tavrimeno/mfa", nlohmann::json{{"code", "654321"}}), FailsWith("unauthorized"));
  EXPECT_TRUE(with_connection([](auto& c) { return c.pending_login.has_value(); }));
  // Cancelling drops the kept login without waiting for another code.
  EXPECT_EQ(dispatch("tavrimeno/login/cancel").value(), (nlohmann::json{{"cancelled", true}}));
  EXPECT_FALSE(with_connection([](auto& c) { return c.pending_login.has_value(); }));
}

TEST_F(TavrimenoRoomTest, CompanyCheckTable) {
  // The length of a company id and only characters that such an id may contain, so the shape check
  // passes and the account's list has to refuse it.
  const std::string hyphens(36, '-');
  const std::string inactive = "11111111-2222-3333-4444-555555555555";
  const std::string bare = "22222222-2222-3333-4444-555555555555";
  // Three companies are listed: one complete, one inactive, and one active without a name or ico.
  fake_.configure_sync([&](auto& sync) {
    sync.companies = std::string(R"([{"id":")") + kCompanyId + R"(","name":"Client A","ico":"12345678",)" +
                     R"("is_active":true},{"id":")" + inactive + R"(","name":"B","is_active":false},)" +
                     R"({"id":")" + bare + R"(","is_active":true}])";
  });
  // The id is on the list and active, so only the missing session can cause this refusal.
  EXPECT_THAT(dispatch("tavrimeno/company", nlohmann::json{{"company_id", kCompanyId}}), FailsWith("not_signed_in"));
  sign_in();
  struct Case {
    std::string why;
    std::string id;
    const char* message;  // nullptr: accepted
  };
  // Both stages refuse with company_access, and the message tells them apart: "Choose a company"
  // for a bad shape, "Select an active company" for an id the list does not offer. Dropping the
  // first character turns 36 bytes into 35, and the other malformed id ends in g.
  const Case cases[] = {
      {"36 hyphens pass the shape and fail the list", hyphens,
       "Select an active company available to this account."},
      {"35 bytes", std::string(kCompanyId).substr(1), "Choose a company from your account."},
      {"not hexadecimal", "0f8fad5b-d9cb-469f-a165-70867728950g", "Choose a company from your account."},
      {"inactive", inactive, "Select an active company available to this account."},
      {"accepted", kCompanyId, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Without this, a detail request logged by an earlier row could satisfy or break the checks on
    // calls below.
    fake_.clear_log();
    auto company = dispatch("tavrimeno/company", nlohmann::json{{"company_id", c.id}});
    if (c.message) {
      ASSERT_THAT(company, FailsWith("company_access"));
      EXPECT_EQ(company.error().message, c.message);
      // A refused id must not reach the address of a detail request.
      EXPECT_THAT(fake_.call_lines(), ::testing::Not(Contains("GET /companies/" + c.id)));
      continue;
    }
    ASSERT_THAT(company, Succeeds());
    EXPECT_EQ(*company, (nlohmann::json{{"ico", "12345678"}, {"id", kCompanyId}, {"name", "Client A"}}));
    EXPECT_THAT(fake_.call_lines(), Contains(std::string("GET /companies/") + kCompanyId));
  }

  auto without_names = dispatch("tavrimeno/company", nlohmann::json{{"company_id", bare}});
  ASSERT_THAT(without_names, Succeeds());
  // Members the service leaves out are answered as null, so the three keys are present in either
  // case.
  EXPECT_EQ(*without_names, (nlohmann::json{{"ico", nullptr}, {"id", bare}, {"name", nullptr}}));

  // The fake's detail answer now carries a different id from the one asked for. Being listed and
  // active is then not enough: the returned id must match too.
  fake_.configure_sync([&](auto& sync) { sync.detail_id = bare; });
  auto other = dispatch("tavrimeno/company", nlohmann::json{{"company_id", kCompanyId}});
  ASSERT_THAT(other, FailsWith("company_access"));
  EXPECT_EQ(other.error().message, "The returned company does not match your selection.");
}

TEST_F(TavrimenoRoomTest, SignOutRefusedByTheServiceStillClearsTheSession) {
  sign_in();
  fake_.configure([](auto& scenario) { scenario.logout_status = 500; });
  // The flag reports what the service answered, so a 500 gives false although the local session is
  // gone.
  EXPECT_EQ(dispatch("tavrimeno/sign-out").value(), (nlohmann::json{{"signed_out", false}}));
  EXPECT_EQ(dispatch("tavrimeno/account").value()["signed_in"], false);
  EXPECT_THAT(dispatch("tavrimeno/companies"), FailsWith("not_signed_in"));

  sign_in();
  fake_.configure([](auto& scenario) { scenario.logout_status = 200; });
  EXPECT_EQ(dispatch("tavrimeno/sign-out").value(), (nlohmann::json{{"signed_out", true}}));
  // With no session left, signing out again still answers true.
  EXPECT_EQ(dispatch("tavrimeno/sign-out").value(), (nlohmann::json{{"signed_out", true}}));
}

TEST_F(TavrimenoRoomTest, CompaniesAreTheServicesListAsReceived) {
  sign_in();
  auto companies = dispatch("tavrimeno/companies");
  ASSERT_THAT(companies, Succeeds());
  // The service's data wrapper and extra members such as role are kept, whereas choosing a company
  // answers only id, name and ico.
  EXPECT_EQ((*companies)["data"][0]["id"], kCompanyId);
  EXPECT_EQ((*companies)["data"][0]["role"], "accountant");
}

TEST_F(TavrimenoRoomTest, SetupPageAddressFollowsTheAccountsEnvironment) {
  bound_room();
  // The underscore spelling names a connector in room events; this action accepts only the
  // hyphenated one.
  auto refused = dispatch("tavrimeno/open-setup", nlohmann::json{{"connection", "money_s3"}});
  ASSERT_THAT(refused, FailsWith("invalid_connection"));
  EXPECT_EQ(refused.error().message, "Choose Pohoda or Money S3.");
  auto money = dispatch("tavrimeno/open-setup", nlohmann::json{{"connection", "money-s3"}});
  ASSERT_THAT(money, Succeeds());
  // The request names no company, so the id in the address comes from the room bound above.
  EXPECT_EQ(*money, (nlohmann::json{{"url", std::string(kSandboxApp) + "/tavrimeno-sk/firmy/" + kCompanyId +
                                      "/apps/accounting/money-s3"}}));
  EXPECT_THAT((*dispatch("tavrimeno/open-setup", nlohmann::json{{"connection", "pohoda"}}))["url"].get<std::string>(),
              EndsWith("/apps/accounting/pohoda"));
}

TEST(TavrimenoRoomSetupPage, ProductionAccountsUseTheProductionApplication) {
  tavrimeno::ServiceSettings settings;
  settings.production_app_base = kProductionApp;
  auto connection = tavrimeno::build_tavrimeno_connection(settings);
  ASSERT_TRUE(connection.has_value());
  const tavrimeno::AccountContext production{tavrimeno::Environment::production, "w", "u"};
  // A company id is one encoded segment of the address, whatever it holds.
  const SyncRoomContext scope{"room", "a/../b?c", 2026};
  // In a/../b?c each slash becomes %2F, each dot %2E and the question mark %3F. Left as they are,
  // they could climb out of the path or start a query.
  auto url = setup_page_address(**connection, production, scope, nlohmann::json{{"connection", "pohoda"}});
  ASSERT_THAT(url, Succeeds());
  EXPECT_EQ((*url)["url"], std::string(kProductionApp) + "/tavrimeno-sk/firmy/a%2F%2E%2E%2Fb%3Fc/apps/accounting/pohoda");
  // These read fresh settings, untouched by the override above, and so pin the built-in addresses.
  EXPECT_EQ(tavrimeno::ServiceSettings{}.sandbox_app_base, "https://sandbox.tavrimeno.cz");
  EXPECT_EQ(tavrimeno::ServiceSettings{}.production_app_base, "https://app.tavrimeno.cz");
}

}  // namespace
}  // namespace tesmora::workspace::testing
