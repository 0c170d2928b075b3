// The six sign-in commands through the command table, against the fake
// Tavrimeno service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "commands/shell_services.hpp"
#include "desktop_state.hpp"
#include "fakes/tavrimeno_fake.hpp"
#include "shared/service_command_fixture.hpp"
#include "shell/shell.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

using ServiceCommandsTest = ServiceCommandFixture;

// The steps run on one service state and depend on their order: signing in opens an SMS challenge,
// the right code turns it into a session, and signing out ends that session. Moving a call changes
// its expected answer, since the same command gives not_signed_in when its state is absent.
TEST_F(ServiceCommandsTest, TheWholeSmsSignInFromTheMainWindow) {
  auto started = call("sign_in", sign_in_args());
  ASSERT_TRUE(started.ok) << started.value.dump();
  EXPECT_EQ(started.value, (nlohmann::json{{"status", "mfa_required"}, {"phone_hint", "+420 *** *** 789"}}));

  // Resending answers mfa_required again and leaves the challenge open, which the successful
  // verify further down relies on.
  auto resent = call("resend_mfa");
  ASSERT_TRUE(resent.ok) << resent.value.dump();
  EXPECT_EQ(resent.value["status"], "mfa_required");

  // The code is checked before anything is sent.
  fake_.clear_log();
  // Six characters, so the length is right and only the letter can cause the refusal. The log was
  // cleared just before, so an empty list shows that this call sent nothing. The challenge
  // survives the refusal, as the next verify succeeds.
  auto letters = call("verify_mfa", {{"code", "12a456"}});
  EXPECT_FALSE(letters.ok);
  EXPECT_EQ(letters.value, (nlohmann::json{{"code", "invalid_code"}, {"message", "Enter the verification code from your SMS."}}));
  EXPECT_THAT(fake_.call_lines(), IsEmpty());

  auto verified = call("verify_mfa", {{"code", "123456"}});
  ASSERT_TRUE(verified.ok) << verified.value.dump();
  EXPECT_EQ(verified.value["status"], "connected");
  EXPECT_EQ(verified.value["report"]["environment"], "sandbox");
  EXPECT_EQ(verified.value["report"]["profile"]["email"], "ana@example.cz");

  auto checked = call("check_connection");
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  EXPECT_EQ(checked.value["api_url"], fake_.base("sandbox"));
  EXPECT_EQ(checked.value["version"], "2026.12.1");
  EXPECT_EQ(checked.value["profile"]["user_id"], "u-1");

  // The challenge is gone once signed in.
  auto resend_after = call("resend_mfa");
  EXPECT_FALSE(resend_after.ok);
  EXPECT_EQ(resend_after.value["code"], "not_signed_in");

  // The session belongs to the sandbox, yet the answer names production: the probe takes its
  // environment from the argument, not from the session.
  auto probe = call("probe_api", {{"environment", "production"}});
  ASSERT_TRUE(probe.ok) << probe.value.dump();
  EXPECT_EQ(probe.value, (nlohmann::json{{"status", "healthy"}, {"version", "2026.12.1"}, {"environment", "production"}}));

  // Without clearing the log here, the requests of the earlier steps would be listed too and the
  // exact match on one logout request would fail.
  fake_.clear_log();
  auto out = call("sign_out");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value, true);
  EXPECT_THAT(fake_.call_lines(), ElementsAre("POST /auth/logout"));
  auto after = call("check_connection");
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.value["code"], "not_signed_in");
  // A value from try_lock means that nobody holds the desktop state, so none of the commands above
  // kept it.
  EXPECT_TRUE(desktop_.try_lock().has_value());
}

TEST_F(ServiceCommandsTest, WrongPasswordAndRefusedLogoutAreReported) {
  auto wrong = call("sign_in", {{"environment", "sandbox"}, {"email", "ana@example.cz"}, {"password", "nope"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.value["code"], "unauthorized");
  // An email of one space counts as missing. The password is filled in, so the email alone causes
  // this refusal.
  auto empty = call("sign_in", {{"environment", "sandbox"}, {"email", " "}, {"password", "x"}});
  EXPECT_EQ(empty.value, (nlohmann::json{{"code", "invalid_input"}, {"message", "Enter your Tavrimeno email and password."}}));

  // Without the SMS step one sign_in call is enough for a session, and the 500 makes the service
  // refuse the logout that follows.
  fake_.configure([](auto& s) { s.mfa = false; s.logout_status = 500; });
  ASSERT_TRUE(call("sign_in", sign_in_args()).ok);
  // The command itself succeeds; its value tells whether the service accepted the logout. The
  // local session ends in either case, as check_connection shows next.
  auto out = call("sign_out");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value, false);  // refused, yet signed out
  EXPECT_EQ(call("check_connection").value["code"], "not_signed_in");
}

// No session exists here, so from the main window check_connection would answer not_signed_in.
// Getting window_not_authorized instead shows that the calling window is judged before the account
// state. Even sign_out, which succeeds without a session, is refused.
TEST_F(ServiceCommandsTest, OnlyTheMainWindowMaySignIn) {
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"sign_in", sign_in_args()}, {"verify_mfa", {{"code", "123456"}}}, {"resend_mfa", nlohmann::json::object()},
      {"check_connection", nlohmann::json::object()}, {"probe_api", {{"environment", "sandbox"}}},
      {"sign_out", nlohmann::json::object()}};
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    auto answer = call(command, args, "workspace-space-1");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (nlohmann::json{{"code", "window_not_authorized"},
                                            {"message", "This action is available only from the local Tesmora application."}}));
  }
  EXPECT_THAT(fake_.call_lines(), IsEmpty());
}

TEST_F(ServiceCommandsTest, WithoutTheApplicationOnlySignOutRuns) {
  // The guard returned by lock() is a temporary that ends with this statement, so the desktop
  // state is free again before the first call needs it.
  desktop_.lock()->apps.installed.clear();
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"sign_in", sign_in_args()}, {"verify_mfa", {{"code", "123456"}}}, {"resend_mfa", nlohmann::json::object()},
      {"check_connection", nlohmann::json::object()}, {"probe_api", {{"environment", "sandbox"}}}};
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], "extension_not_installed");
    // Checked after each command, because a refusal leaves the command early and must still give
    // the lock back.
    EXPECT_TRUE(desktop_.try_lock().has_value());
  }
  // No session: true, and nothing is sent.
  auto out = call("sign_out");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value, true);
  EXPECT_THAT(fake_.call_lines(), IsEmpty());
}

}  // namespace
}  // namespace tesmora::desktop
