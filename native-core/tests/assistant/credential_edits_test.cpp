/*
 * Sends the assistant's credential-editing requests (saving or forgetting a Hugging Face token,
 * forgetting a connection, choosing an account, signing out) and checks what each one leaves
 * behind. Results are read at three levels: the reply, the running workspace through state() and
 * cached(), and the saved record through a second workspace. Tests store a full set of credentials
 * first, so they can also show that an edit leaves its neighbours alone. The last test makes the
 * vault unwritable and expects each edit to fail without any visible change.
 */
#include "core/time_text.hpp"
#include "workspace/assistant/credential_edits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/requests_fixture.hpp"
#include "workspace/assistant/sign_in.hpp"

namespace tesmora::workspace::assistant {
namespace {

using namespace std::chrono_literals;

// Adds two outside views of an edit: the revocations that reached the account service, and the
// record as saved.
class AssistantEdits : public tesmora::testing::AssistantRequests {
 protected:
  // Counts since the log was last cleared, so a test that loops has to clear it for each case.
  std::size_t revocations() {
    std::size_t n = 0;
    for (const auto& r : account.server().requests()) n += r.path == "/api/accounts/oauth/revoke";
    return n;
  }
  // A saved record as another workspace on the same folder reads it.
  AssistantCredentials on_disk() {
    auto other = open();
    // The clone outlives both the temporary reader and the second workspace, which is closed when
    // this function returns.
    return read_assistant_credentials(*other->assistant()).value().credentials().clone();
  }
};

TEST_F(AssistantEdits, HuggingFaceTokenRules) {
  struct Case {
    const char* why;
    std::string token;
    const char* saved;  // nullptr: refused
  };
  // White space, including U+00A0 and U+3000, is trimmed at the ends but refused inside. The
  // prefix is two lower-case letters and an underscore, not necessarily hf_. The limit includes
  // the prefix: 3 + 2,045 bytes is 2,048 and accepted, one more is refused.
  const Case cases[] = {
      {"surrounding white space", " \t\u00a0hf_Secret1\n\u3000", "hf_Secret1"},
      {"prefix alone", "hf_", "hf_"},
      {"2,048 bytes", "hf_" + std::string(2'045, 'a'), "<2048>"},
      {"2,049 bytes", "hf_" + std::string(2'046, 'a'), nullptr},
      {"inner space", "hf_Sec ret", nullptr},
      {"inner no-break space", "hf_Sec\u00a0ret", nullptr},
      {"capital prefix", "HF_Secret", nullptr},
      {"other letters", "ab_Secret", "ab_Secret"},
      {"digit in the prefix", "h1_Secret", nullptr},
      {"too short", "hf", nullptr},
      {"white space only", "   ", nullptr},
      {"missing", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Starts each case with no token saved, so the refused cases can expect an empty cache instead
    // of the previous case's token.
    ASSERT_THAT(call("assistant/huggingface/forget", nlohmann::json::object()), Succeeds());
    auto reply = call("assistant/huggingface", nlohmann::json{{"token", c.token}});
    if (!c.saved) {
      ASSERT_THAT(reply, FailsWith("invalid_token"));
      EXPECT_EQ(reply.error().message, "Enter a Hugging Face token with Inference Providers permission.");
      EXPECT_TRUE(cached().hf_token.empty());
    } else {
      EXPECT_EQ(reply, Result<nlohmann::json>(nlohmann::json{{"saved", true}}));
      // "<2048>" is a marker for the long case, meaning that the token must be saved unchanged.
      const std::string expected = std::string_view(c.saved) == "<2048>" ? c.token : c.saved;
      EXPECT_EQ(on_disk().hf_token.view(), expected);
    }
  }
  // A token that is not a string gets the same error code as a malformed one.
  EXPECT_THAT(call("assistant/huggingface", nlohmann::json{{"token", 42}}), FailsWith("invalid_token"));
}

TEST_F(AssistantEdits, ForgettingTwiceAndForgettingAConnectionNeverSaved) {
  ASSERT_THAT(call("assistant/huggingface", nlohmann::json{{"token", "hf_Secret"}}), Succeeds());
  EXPECT_EQ(state()["huggingface"]["configured"], true);
  // The second round finds nothing to remove and must still give the same reply.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("assistant/huggingface/forget", nlohmann::json::object()), Result<nlohmann::json>(nlohmann::json{{"forgotten", true}}));
  }
  EXPECT_EQ(state()["huggingface"]["configured"], false);
  EXPECT_TRUE(on_disk().hf_token.empty());

  AssistantCredentials next;
  // Keys join a scope and a connection name with a colon. The same name is saved under two scopes
  // to show that forgetting it in one leaves the other.
  next.connections.emplace("tavrimeno:plane", SecretString(saved_connection("https://plane.example.org/")));
  next.connections.emplace("personal:plane", SecretString(saved_connection("https://p.example.org/")));
  store(std::move(next));
  // The last argument supplies the scope, so this removes tavrimeno:plane only.
  EXPECT_EQ(call("assistant/connection/forget", nlohmann::json{{"connection", "plane"}}, "tavrimeno"),
            Result<nlohmann::json>(nlohmann::json{{"forgotten", true}}));
  EXPECT_EQ(call("assistant/connection/forget", nlohmann::json{{"connection", "nothing-here"}}, "tavrimeno"),
            Result<nlohmann::json>(nlohmann::json{{"forgotten", true}}));
  const AssistantCredentials after = on_disk();
  ASSERT_EQ(after.connections.size(), 1u);
  EXPECT_EQ(after.connections.begin()->first, "personal:plane");
}

TEST_F(AssistantEdits, SelectingOnlySavedAccounts) {
  AssistantCredentials next;
  next.accounts.push_back(account_of(kClientId, "ana@example.com", unix_now() + 3600, "refresh-a"));
  // An account without tokens can still be selected; it just does not count as connected, as the
  // end of this test checks.
  Account bare{.client_id = "app_dyn_Bare", .email = "bo@example.com"};  // no tokens
  next.accounts.push_back(std::move(bare));
  next.selected = kClientId;
  store(std::move(next));
  // The first id differs from the saved one only in the case of one letter, so ids are matched
  // exactly. A missing or non-string account is refused in the same way.
  for (const nlohmann::json& data : {nlohmann::json{{"account", "app_dyn_bare"}}, nlohmann::json{{"account", ""}}, nlohmann::json::object(),
                                     nlohmann::json{{"account", 5}}}) {
    SCOPED_TRACE(data.dump());
    auto refused = call("assistant/auth/account", data);
    ASSERT_THAT(refused, FailsWith("invalid_account"));
    EXPECT_EQ(refused.error().message, "Choose a saved ChatGPT account.");
    EXPECT_EQ(cached().selected, kClientId);
  }
  EXPECT_EQ(call("assistant/auth/account", nlohmann::json{{"account", "app_dyn_Bare"}}),
            Result<nlohmann::json>(nlohmann::json{{"selected", "app_dyn_Bare"}}));
  EXPECT_EQ(on_disk().selected, "app_dyn_Bare");
  EXPECT_EQ(state()["chatgpt"]["connected"], false);
}

// Signing out wipes the selected account's tokens whether or not the service confirms the
// revocation. The account itself and the selection remain.
TEST_F(AssistantEdits, SigningOut) {
  struct Case {
    const char* why;
    const char* selected;     // nullptr: none
    const char* refresh;      // the selected account's refresh token
    int revoke_status;        // 0: the account service is unreachable
    bool confirmed;
    std::size_t revocations;  // sent
  };
  // With nothing to revoke, the reply still says confirmed and no request is sent. It is false
  // only when a revocation was tried and refused or could not be delivered.
  const Case cases[] = {
      {"confirmed", kClientId, "refresh-old", 200, true, 1},
      {"refused", kClientId, "refresh-old", 400, false, 1},
      {"unreachable", kClientId, "refresh-old", 0, false, 0},
      {"no refresh token", kClientId, "", 200, true, 0},
      {"none selected", nullptr, "refresh-old", 200, true, 0},
      {"selected matches no account", "app_dyn_Gone", "refresh-old", 200, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    AssistantCredentials next;
    next.accounts.push_back(account_of("app_dyn_Other", "bo@example.com", unix_now() + 3600, "refresh-other"));
    next.accounts.push_back(account_of(kClientId, "ana@example.com", unix_now() + 3600, c.refresh));
    if (c.selected) next.selected = c.selected;
    store(std::move(next));
    account.configure({.revoke_status = c.revoke_status});
    if (c.revoke_status == 0) {
      // Closes the old workspace before the next one opens. Assigning directly would open the new
      // one while the old one was still alive.
      ws.reset();
      ws = open_with_account_service("https://127.0.0.1:1");
    }
    // Cleared after any reopening, so only the sign-out's own requests are counted.
    account.server().clear_log();

    EXPECT_EQ(call("assistant/auth/signout", nlohmann::json::object()),
              Result<nlohmann::json>(nlohmann::json{{"signed_out", true}, {"revocation_confirmed", c.confirmed}}));
    EXPECT_EQ(revocations(), c.revocations);
    if (c.revocations == 1) {
      const auto sent = account.server().requests().back();
      EXPECT_EQ(sent.body, "token=refresh-old&token_type_hint=refresh_token&client_id=app_dyn_Client-1");
    }
    const AssistantCredentials after = on_disk();
    ASSERT_EQ(after.accounts.size(), 2u);
    // The selection survives a sign-out, even when it names an account that is not saved.
    EXPECT_EQ(after.selected, c.selected ? std::optional<std::string>(c.selected) : std::nullopt);
    EXPECT_FALSE(after.accounts[0].access_token.empty());  // never the unselected one
    const Account& ana = after.accounts[1];
    // Depends only on which account is selected, not on c.confirmed: a refused or unreachable
    // revocation wipes the tokens too.
    const bool wiped = c.selected && std::string_view(c.selected) == kClientId;
    EXPECT_EQ(ana.access_token.empty(), wiped);
    EXPECT_EQ(ana.id_token.empty(), wiped);
    EXPECT_EQ(ana.expires_at == 0, wiped);
    // Email and subject are kept, so the signed-out account is still listed beside the other one.
    if (wiped) {
      EXPECT_TRUE(ana.refresh_token.empty());
      EXPECT_EQ(ana.email, "ana@example.com");
      EXPECT_EQ(ana.subject, "user-ana");
      EXPECT_EQ(state()["chatgpt"]["connected"], false);
      EXPECT_EQ(state()["chatgpt"]["selected"], kClientId);
      EXPECT_EQ(state()["chatgpt"]["accounts"].size(), 2u);
    }
    // Goes back to the reachable service, since the following cases expect revocations to arrive.
    if (c.revoke_status == 0) {
      ws.reset();
      ws = open();
    }
  }
}

TEST_F(AssistantEdits, SigningOutEndsAWaitingSignInFirst) {
  seed_signed_in();
  auto started = call("assistant/auth/start", nlohmann::json::object());
  ASSERT_THAT(started, Succeeds());
  EXPECT_EQ(state()["chatgpt"]["pending"], true);
  ASSERT_THAT(call("assistant/auth/signout", nlohmann::json::object()), Succeeds());
  const nlohmann::json after = state()["chatgpt"];
  EXPECT_EQ(after["pending"], false);
  // A sign-in ended by signing out is not reported as a failed one.
  EXPECT_EQ(after["error"], nullptr);
  // A sign-out whose vault write fails has still ended the sign-in.
  ASSERT_THAT(call("assistant/auth/start", nlohmann::json::object()), Succeeds());
  // Switched off only after the sign-in has started, so that the failure falls on the sign-out's
  // write.
  credential_store->set_available(false);
  EXPECT_THAT(call("assistant/auth/signout", nlohmann::json::object()), FailsWith("assistant_vault"));
  EXPECT_EQ(state()["chatgpt"]["pending"], false);
}

TEST_F(AssistantEdits, AFailingVaultWriteLeavesTheCredentialsAsBefore) {
  seed_signed_in();
  // Extends the signed-in credentials with a Hugging Face token, a second account and a
  // connection, so the edits below have something real to change.
  AssistantCredentials next = cached();
  next.hf_token = SecretString("hf_Secret");
  next.accounts.push_back(account_of("app_dyn_Other", "bo@example.com", unix_now() + 3600, "refresh-other"));
  next.connections.emplace("personal:plane", SecretString(saved_connection("https://plane.example.org/")));
  store(std::move(next));
  const nlohmann::json before = state();
  const AssistantCredentials cached_before = cached();

  credential_store->set_available(false);  // the key cannot be read to seal the record
  struct Case {
    const char* path;
    nlohmann::json data;
  };
  const Case cases[] = {
      {"assistant/huggingface", {{"token", "hf_Other"}}},
      {"assistant/huggingface/forget", nlohmann::json::object()},
      {"assistant/auth/account", {{"account", "app_dyn_Other"}}},
      {"assistant/auth/signout", nlohmann::json::object()},
      {"assistant/connection/forget", {{"connection", "plane"}}},
  };
  // The credentials are not stored again between cases. Each case relies on the failed edits
  // before it having changed nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(call(c.path, c.data), FailsWith("assistant_vault"));
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(cached() == cached_before);
  }
  // Restored first, because the second workspace has to open the sealed record to compare it.
  credential_store->set_available(true);
  EXPECT_TRUE(on_disk() == cached_before);
}

}  // namespace
}  // namespace tesmora::workspace::assistant
