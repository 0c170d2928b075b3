/*
 * Runs chatgpt_access_token and revoke_chatgpt_refresh_token against a fake account service and a
 * clock the tests control. A typical test seeds one account with a chosen time left, shapes the
 * fake's next answer, asks for a token, then compares three places: the returned token, the
 * credentials saved in the vault and the copy cached in the workspace. The fake's request log
 * shows whether a refresh was sent at all. That log grows through a test unless it is cleared, so
 * loops compare counts taken before and after the call. Refusals must leave both vault and cache
 * as they were.
 */
#include "workspace/assistant/chatgpt_tokens.hpp"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/assistant_fixture.hpp"
#include "core/form.hpp"
#include "core/time_text.hpp"
#include "fakes/openai_account_fake.hpp"
#include "support/matchers.hpp"
#include "support/wait_until.hpp"

namespace tesmora::workspace::assistant {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using tesmora::testing::AssistantWorkspace;
using tesmora::testing::OpenAiAccountFake;
using namespace std::chrono_literals;

constexpr const char* kPlanScopes = "openid offline_access chatgpt.tokens.use.direct";
constexpr const char* kTokensClientId = "app_dyn_Client-1";

// Moves the account into the vector. A braced list would copy it, because the elements of an
// initializer_list are const.
std::vector<Account> only(Account account) {
  std::vector<Account> accounts;
  accounts.push_back(std::move(account));
  return accounts;
}

// A failed result becomes "(failed)", so a comparison reports a mismatch instead of reading a
// token that is not there.
std::string text(const Result<SecretString>& token) { return token ? std::string(token->view()) : "(failed)"; }

// The fake outlives the workspace; the assistant's clock is `now`, which a
// test may move.
class ChatGptTokensTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not in the order written here: fake, start, now, then
  // ws. settings() reads both fake and now, so ws has to stay last.
  explicit ChatGptTokensTest(std::chrono::milliseconds revoke_timeout = 15s)
      : start(unix_now()), now(std::make_shared<std::atomic<std::uint64_t>>(start)), ws(settings(revoke_timeout)) {}

  AssistantSettings settings(std::chrono::milliseconds revoke_timeout) {
    AssistantSettings s;
    s.account_service_url = fake.origin();
    s.openai_api_url = fake.origin() + "/openai";
    s.extra_ca_file = fake.ca_file();
    s.revoke_timeout = revoke_timeout;
    // The lambda holds its own shared_ptr to the counter, so the clock stays valid however long
    // the settings live. It counts whole seconds.
    s.clock = [clock = now] { return std::chrono::system_clock::time_point(std::chrono::seconds(clock->load())); };
    return s;
  }

  // expires_in counts from start, not from the movable clock, and may be negative: -100 gives an
  // expiry of start - 100. The sum is done in signed arithmetic for that reason and cast back
  // afterwards.
  Account account(std::int64_t expires_in, std::string_view access = "access-old",
                  std::string_view refresh = "refresh-old", std::string scopes = kPlanScopes) const {
    return {.client_id = kTokensClientId,
            .subject = "user-ana",
            .email = "ana@example.com",
            .access_token = SecretString(access),
            .refresh_token = SecretString(refresh),
            .id_token = SecretString("id-old"),
            .expires_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(start) + expires_in),
            .scopes = std::move(scopes)};
  }
  // Stores exactly these accounts and the selection, in the vault and cache.
  void seed(std::vector<Account> accounts, std::optional<std::string> selected = kTokensClientId) {
    auto held = read_assistant_credentials(ws.assistant()).value();
    // Working on a clone of the current credentials keeps whatever seed does not set; only the
    // accounts and the selection are replaced.
    AssistantCredentials next = held.credentials().clone();
    next.accounts = std::move(accounts);
    next.selected = std::move(selected);
    // The vault is written before the cache is replaced, so a failed write leaves the cache alone.
    // ASSERT_THAT returns from this helper only, and the calling test carries on.
    ASSERT_THAT(write_assistant_credentials(ws.assistant().vault(), next), Succeeds());
    held.replace(std::move(next));
  }
  // The credentials in the vault file (a new workspace reads them).
  AssistantCredentials stored() {
    auto other = ws.reopen();
    return read_assistant_credentials(*other->assistant()).value().credentials().clone();
  }
  // The clone is needed because the object that read_assistant_credentials returns is a temporary
  // that ends with this statement.
  AssistantCredentials cached() { return read_assistant_credentials(ws.assistant()).value().credentials().clone(); }
  std::size_t key_set_requests() {
    std::size_t count = 0;
    // Adds 1 for each match, as a bool converts to 0 or 1. The total covers the whole log, so
    // callers subtract an earlier reading.
    for (const auto& r : fake.server().requests()) count += r.path == "/.well-known/jwks.json";
    return count;
  }

  OpenAiAccountFake fake;
  // Fixed when the fixture is built. Expected expiries are computed from it, so they do not drift
  // with real time while a test runs.
  const std::uint64_t start;
  // Atomic because the workspace may read the clock on another thread while a test moves it.
  std::shared_ptr<std::atomic<std::uint64_t>> now;
  AssistantWorkspace ws;
};

// Pins the boundary: 61 seconds left returns the stored token, exactly 60 already refreshes. An
// empty access token refreshes however much time is left.
TEST_F(ChatGptTokensTest, RefreshesWhenTheTokenRunsOutWithinSixtySeconds) {
  struct Case {
    const char* why;
    std::int64_t expires_in;
    const char* access;
    bool refreshes;
  };
  const Case cases[] = {
      {"61 s left", 61, "access-old", false},
      {"exactly 60 s left", 60, "access-old", true},
      {"expired", -100, "access-old", true},
      {"empty access token", 3600, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    seed({});
    seed(only(account(c.expires_in, c.access)));
    const std::size_t forms_before = fake.token_forms().size();
    auto token = chatgpt_access_token(ws.assistant());
    ASSERT_THAT(token, Succeeds());
    EXPECT_EQ(fake.token_forms().size(), forms_before + (c.refreshes ? 1 : 0));
    if (!c.refreshes) {
      EXPECT_EQ(text(token), "access-old");
      EXPECT_EQ(stored().accounts.at(0), account(c.expires_in, c.access));
      continue;
    }
    // The fake numbers its access tokens by the token requests it has received. The log is not
    // cleared between cases, so the three refreshing cases expect access-r1, access-r2 and
    // access-r3.
    EXPECT_EQ(text(token), "access-r" + std::to_string(fake.token_forms().size()));
    // ElementsAre fixes the order of the fields and rejects extra ones. The resource is the
    // configured openai_api_url, which ends in /openai, with /v1 appended.
    EXPECT_THAT(fake.token_forms().back(),
                ElementsAre(Pair("grant_type", "refresh_token"), Pair("client_id", kTokensClientId),
                            Pair("refresh_token", "refresh-old"), Pair("resource", fake.origin() + "/openai/v1")));
    const AssistantCredentials saved = stored();
    const Account& a = saved.accounts.at(0);
    EXPECT_EQ(a.access_token.view(), text(token));
    EXPECT_EQ(a.refresh_token.view(), "refresh-next");
    EXPECT_NE(a.id_token.view(), "id-old");
    // The new expiry counts from the clock, which still reads start, and not from the old expiry.
    EXPECT_EQ(a.expires_at, start + 3600);
    EXPECT_EQ(a.subject, "user-ana");
    EXPECT_EQ(cached(), saved);
  }
}

TEST_F(ChatGptTokensTest, RefusesWithoutAUsableAccount) {
  struct Case {
    const char* why;
    std::vector<Account> accounts;
    std::optional<std::string> selected;
    const char* code;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing stored", {}, std::nullopt, "provider_not_connected",
                   "Continue with ChatGPT to connect your account."});
  {
    std::vector<Account> accounts;
    accounts.push_back(account(3600));
    cases.push_back({"selection names no account", std::move(accounts), "app_dyn_Other",
                     "provider_not_connected", "Continue with ChatGPT to connect your account."});
  }
  {
    std::vector<Account> accounts;
    accounts.push_back(account(3600));
    cases.push_back({"nothing selected", std::move(accounts), std::nullopt, "provider_not_connected",
                     "Continue with ChatGPT to connect your account."});
  }
  {
    std::vector<Account> accounts;
    // With 30 seconds left a refresh is due, but there is no refresh token to send, so the user
    // has to sign in again.
    accounts.push_back(account(30, "access-old", ""));
    cases.push_back({"due without a refresh token", std::move(accounts), kTokensClientId, "provider_not_connected",
                     "Sign in with ChatGPT again."});
  }
  {
    std::vector<Account> accounts;
    // With 3,600 seconds left no refresh is due, so this refusal comes from the stored scopes
    // alone: they lack chatgpt.tokens.use.direct.
    accounts.push_back(account(3600, "access-old", "refresh-old", "openid offline_access"));
    cases.push_back({"stored scopes without the plan", std::move(accounts), kTokensClientId, "chatgpt_plan_permission",
                     "ChatGPT plan usage was not granted. Authorize it in ChatGPT, then reconnect."});
  }
  // Taken by non-const reference because each case's accounts are moved into seed.
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The selection is passed explicitly, so that std::nullopt really means none selected instead
    // of falling back to seed's default.
    seed(std::move(c.accounts), c.selected);
    auto token = chatgpt_access_token(ws.assistant());
    ASSERT_THAT(token, FailsWith(c.code));
    EXPECT_EQ(token.error().message, c.message);
  }
  // Each of these refusals is decided locally, before any token request goes out.
  EXPECT_TRUE(fake.token_forms().empty());
}

// The key set count reveals the order of the checks. A scope without the plan fails with no key
// set fetched, so scopes are judged before the id_token; a wrong subject fails only after one
// fetch. An answer without an id_token needs no key set.
TEST_F(ChatGptTokensTest, AppliesTheRefreshAnswerInOrder) {
  using Refresh = OpenAiAccountFake::Scenario::Refresh;
  struct Case {
    const char* why;
    Refresh refresh;
    std::optional<std::string> scope;
    const char* code;  // "" when the refresh succeeds
    const char* refresh_token;
    const char* scopes;
    // The lifetime expected in the saved account, not the one answered: 200,000 is cut to 86,400,
    // -5 becomes 3,600, and 120 is kept as it is.
    std::int64_t expires_in;
    std::size_t key_set_requests;
  };
  const std::string plan = kPlanScopes;
  // Differs from the seeded scopes by leaving out offline_access, so a saved account shows whether
  // the answered scopes replaced the old ones.
  const std::string granted = "openid chatgpt.tokens.use.direct";
  const Case cases[] = {
      {"no refresh_token keeps it", {.refresh_token = std::nullopt}, granted, "", "refresh-old", "openid chatgpt.tokens.use.direct", 3600, 1},
      {"an empty refresh_token is stored", {.refresh_token = ""}, granted, "", "", "openid chatgpt.tokens.use.direct", 3600, 1},
      {"no scope keeps the scopes", {}, std::nullopt, "", "refresh-next", kPlanScopes, 3600, 1},
      {"a scope without the plan", {}, "openid offline_access", "chatgpt_plan_permission", "", "", 0, 0},
      {"no id_token, no key set", {.id_token = false}, granted, "", "refresh-next", "openid chatgpt.tokens.use.direct", 3600, 0},
      {"another subject", {.id_token_subject = "user-bob"}, granted, "oauth_invalid", "", "", 0, 1},
      {"expires_in 200,000", {.expires_in = 200'000}, granted, "", "refresh-next", "openid chatgpt.tokens.use.direct", 86'400, 1},
      {"expires_in -5", {.expires_in = -5}, granted, "", "refresh-next", "openid chatgpt.tokens.use.direct", 3600, 1},
      {"expires_in 3600.5", {.expires_in = 3600.5}, granted, "", "refresh-next", "openid chatgpt.tokens.use.direct", 3600, 1},
      {"expires_in \"3600\"", {.expires_in = "3600"}, granted, "", "refresh-next", "openid chatgpt.tokens.use.direct", 3600, 1},
      {"expires_in 120", {.expires_in = 120}, granted, "", "refresh-next", "openid chatgpt.tokens.use.direct", 120, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Expired ten seconds ago, so each case has to refresh.
    seed(only(account(-10)));
    fake.configure({.scope = c.scope, .refresh = c.refresh});
    const std::size_t key_sets_before = key_set_requests();
    const AssistantCredentials before = stored();
    auto token = chatgpt_access_token(ws.assistant());
    // Checked before the branch below, so the count also holds for the refused cases.
    EXPECT_EQ(key_set_requests() - key_sets_before, c.key_set_requests);
    // Tests the first character: an empty code starts with the terminating zero and means success.
    if (*c.code) {
      EXPECT_THAT(token, FailsWith(c.code));
      EXPECT_EQ(stored(), before);
      EXPECT_EQ(cached(), before);
      continue;
    }
    ASSERT_THAT(token, Succeeds());
    const AssistantCredentials saved = stored();
    const Account& a = saved.accounts.at(0);
    EXPECT_EQ(a.access_token.view(), text(token));
    EXPECT_EQ(a.refresh_token.view(), c.refresh_token);
    EXPECT_EQ(a.scopes, c.scopes);
    EXPECT_EQ(a.expires_at, start + c.expires_in);
    // Checks both directions: the old id_token stays exactly when the answer carried none.
    EXPECT_EQ(a.id_token.view() == "id-old", !c.refresh.id_token);
  }
}

TEST_F(ChatGptTokensTest, AnEmptyStoredRefreshTokenEndsTheNextDueRefresh) {
  seed(only(account(-10)));
  fake.configure({.refresh = {.refresh_token = ""}});
  ASSERT_THAT(chatgpt_access_token(ws.assistant()), Succeeds());
  // The first refresh set the expiry to start + 3600. Moving the clock to start + 3540 leaves
  // exactly 60 seconds, which already counts as due.
  now->store(start + 3600 - 60);  // due again
  auto again = chatgpt_access_token(ws.assistant());
  ASSERT_THAT(again, FailsWith("provider_not_connected"));
  EXPECT_EQ(again.error().message, "Sign in with ChatGPT again.");
  // Only the first call sent a form; the second stopped at the empty refresh token.
  EXPECT_EQ(fake.token_forms().size(), 1u);
}

// The two statuses map to different error codes, but in both cases the old tokens stay in vault
// and cache.
TEST_F(ChatGptTokensTest, ARefusedRefreshChangesNothing) {
  const struct {
    int status;
    const char* code;
  } cases[] = {{400, "provider_request"}, {401, "provider_authorization"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    seed(only(account(-10)));
    fake.configure({.refresh = {.status = c.status}});
    const AssistantCredentials before = stored();
    EXPECT_THAT(chatgpt_access_token(ws.assistant()), FailsWith(c.code));
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(cached(), before);
  }
}

TEST_F(ChatGptTokensTest, TwoConcurrentCallersMakeOneRefresh) {
  seed(only(account(-10)));
  fake.configure({.hold_token_answer = true});
  // Placeholder failures, so a thread that never stored its result would show up as "(failed)".
  // Each thread writes only its own variable, and both are read after the joins.
  Result<SecretString> first = fail("unset", ""), second = fail("unset", "");
  std::thread a([&] { first = chatgpt_access_token(ws.assistant()); });
  // Once the fake holds the answer, the first caller is known to be in the middle of its refresh.
  // Starting b earlier would leave open which thread refreshes.
  ASSERT_TRUE(fake.wait_for_held_token_answer(20s));
  std::thread b([&] { second = chatgpt_access_token(ws.assistant()); });
  // a holds the credentials lock across its refresh; b queues behind it.
  ASSERT_TRUE(tesmora::testing::wait_until(20s, [&] { return ws.assistant().credentials_lock_callers() == 2; }));
  // Released only when both callers are counted at the lock. Otherwise b might arrive after the
  // refresh had finished, and the test would not cover the queueing.
  fake.release_token_answer();
  a.join();
  b.join();
  EXPECT_EQ(text(first), "access-r1");
  // The second caller gets the token the first one stored, not a second refresh with the same old
  // refresh token.
  EXPECT_EQ(text(second), "access-r1");
  EXPECT_EQ(fake.token_forms().size(), 1u);
}

class ChatGptTokensRevokeTest : public ChatGptTokensTest {
 protected:
  // Long enough for a prompt answer on a busy machine, short of the 5 s
  // the late answer takes.
  ChatGptTokensRevokeTest() : ChatGptTokensTest(2s) {}
};

TEST_F(ChatGptTokensRevokeTest, TrueOnlyForATimely2xxAnswer) {
  // The last case answers 200 but after 5 seconds, past the 2 second limit, so a good status that
  // comes late still counts as unconfirmed.
  const struct {
    const char* why;
    int status;
    std::chrono::milliseconds delay;
    bool confirmed;
  } cases[] = {
      {"200", 200, 0ms, true},   {"204", 204, 0ms, true},    {"400", 400, 0ms, false},
      {"503", 503, 0ms, false},  {"no answer in time", 200, 5s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake.configure({.revoke_status = c.status, .revoke_delay = c.delay});
    // Clearing the log leaves just this call's traffic, so the size check below also proves that a
    // failed revocation is not retried.
    fake.server().clear_log();
    EXPECT_EQ(revoke_chatgpt_refresh_token(ws.assistant(), "refresh-old", kTokensClientId), c.confirmed);
    const auto requests = fake.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/accounts/oauth/revoke");
    EXPECT_THAT(parse_form_urlencoded(requests[0].body),
                ElementsAre(Pair("token", "refresh-old"), Pair("token_type_hint", "refresh_token"),
                            Pair("client_id", kTokensClientId)));
  }
}

}  // namespace
}  // namespace tesmora::workspace::assistant
