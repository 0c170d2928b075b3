#include "workspace/assistant/sign_in.hpp"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/assistant_fixture.hpp"
#include "core/form.hpp"
#include "core/thread_start.hpp"
#include "core/time_text.hpp"
#include "fakes/openai_account_fake.hpp"
#include "support/matchers.hpp"
#include "workspace/assistant/assistant_store.hpp"
#include "workspace/assistant/id_token.hpp"

namespace tesmora::workspace::assistant {
namespace {

using ::testing::ElementsAre;
using tesmora::testing::AssistantWorkspace;
using tesmora::testing::OpenAiAccountFake;
using namespace std::chrono_literals;

// The query of `url` as ordered (name, value) pairs.
std::vector<std::pair<std::string, std::string>> query_of(const std::string& url) {
  // Without a '?' find answers npos, and npos + 1 wraps to 0, so the whole text is parsed as a
  // query.
  return parse_form_urlencoded(url.substr(url.find('?') + 1));
}
// Answers the first value of that name. The "(missing)" text lets a test tell an absent parameter
// from an empty one.
std::string param(const std::string& url, std::string_view name) {
  for (auto& [n, v] : query_of(url))
    if (n == name) return v;
  return "(missing)";
}
int port_of(const std::string& url) {
  const std::size_t colon = url.find(':', url.find("127.0.0.1"));
  return std::stoi(url.substr(colon + 1));
}
// Tells whether something still listens on the loopback port. The connection is closed again
// without sending a byte.
bool port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Sends `head` to the listener on `port` and answers the status line.
std::string raw_status_line(int port, const std::string& head) {
  // The head goes out byte for byte, which lets a test leave out or double the Host line. A failed
  // connect or an incomplete send yields an empty text.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    char buffer[4096];
    ssize_t got;
    // The status line may arrive in pieces, so reading goes on until the first line end, the
    // peer's close (0) or an error (-1).
    while (answer.find("\r\n") == std::string::npos && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// Copies of the sign-in's state, which stay valid after its lock is released.
struct StateView {
  bool pending = false;
  std::optional<std::string> error;
  std::optional<std::string> retained_client_id;
};

// The fake outlives the workspace, whose closing stops the listeners.
class ChatGptSignInTest : public ::testing::Test {
 protected:
  // `ws` is built from settings(), which reads the fake's address and CA file, so `fake` has to
  // stay declared before `ws`.
  explicit ChatGptSignInTest(std::chrono::milliseconds lifetime = 180s) : ws(settings(lifetime)) {
    // The callback address is plain http, so https_only must be off, and no_proxy keeps loopback
    // requests away from a configured proxy. authorize() relies on this client handing back a 302
    // instead of following it.
    browser = http::HttpClient::create({.https_only = false,
                                        .connect_timeout = 30s,
                                        .total_timeout = 60s,
                                        .extra_ca_file = fake.ca_file(),
                                        .no_proxy = true})
                  .value();
  }

  AssistantSettings settings(std::chrono::milliseconds lifetime) {
    AssistantSettings s;
    s.account_service_url = fake.origin();
    // One server plays both the account service and the API. The "/openai" prefix keeps them apart
    // and shows up again in the resource the tests expect, origin + "/openai/v1".
    s.openai_api_url = fake.origin() + "/openai";
    s.extra_ca_file = fake.ca_file();
    s.sign_in_lifetime = lifetime;
    return s;
  }

  // Calls the start directly with the assistant and the store, without the dispatcher.
  Result<nlohmann::json> start(nlohmann::json data = nlohmann::json::object()) {
    return start_chatgpt_sign_in(ws.workspace->assistant(), ws.store(), data);
  }
  // The browser at the account service: where it is sent back to.
  std::string authorize(const std::string& url) {
    // Reads at most 65,536 bytes of body. If the request fails the test is marked as failed and an
    // empty address is returned.
    auto answer = browser->fetch({.url = url}, 1 << 16);
    EXPECT_TRUE(answer && answer->head.status == 302);
    return answer ? std::string(answer->head.header("location").value_or("")) : "";
  }
  // The browser back at the listener.
  http::Response visit(const std::string& url, http::Method method = http::Method::get) {
    // Blocks until the listener has answered, so when it returns the callback has been handled or
    // turned away.
    auto answer = browser->fetch({.method = method, .url = url}, 1 << 16);
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : http::Response{};
  }
  // Start, consent and return: the page the browser shows.
  http::Response sign_in(nlohmann::json data = nlohmann::json::object()) {
    // If the start fails, the result is a default response, and the caller's check on status or
    // text is made against that.
    auto started = start(std::move(data));
    EXPECT_THAT(started, Succeeds());
    return started ? visit(authorize((*started)["authorization_url"])) : http::Response{};
  }

  StateView state() {
    auto& assistant = ws.assistant();
    // Callbacks arrive on the listener's threads, so the fields are copied while the lock is held.
    std::unique_lock lock(assistant.sign_in_lock());
    const SignInState& s = assistant.sign_in_state_locked(lock);
    return {s.in_progress(), s.error, s.retained_client_id};
  }
  AssistantCredentials saved() {
    // Reads through a second workspace, so the result is what was saved and not what `ws` holds in
    // memory. The clone outlives that workspace.
    auto other = ws.reopen();
    return read_assistant_credentials(*other->assistant()).value().credentials().clone();
  }

  OpenAiAccountFake fake;
  AssistantWorkspace ws;
  std::unique_ptr<http::HttpClient> browser;
};

TEST_F(ChatGptSignInTest, FullFlowStoresAndSelectsTheAccount) {
  auto started = start();
  ASSERT_THAT(started, Succeeds());
  // The fixture's default lifetime of 180s, answered in seconds.
  EXPECT_EQ((*started)["expires_in"], 180);
  const std::string url = (*started)["authorization_url"];
  // With no account stored yet, the URL names the dynamic client. The exchange further down names
  // app_dyn_Registered-1 instead, and that is the client the account is saved under.
  ASSERT_TRUE(url.starts_with(fake.origin() + "/api/accounts/authorize?client_id=dynamic_agent_client&")) << url;
  EXPECT_NE(url.find("&scope=openid+profile+email+offline_access+resource.invoke+chatgpt.tokens.use.direct&"),
            std::string::npos);
  std::vector<std::string> names;
  for (auto& [name, value] : query_of(url)) names.push_back(name);
  // ElementsAre compares the order too, so a moved parameter fails here as well as a lost one.
  EXPECT_THAT(names, ElementsAre("client_id", "ext_agent_host_id", "response_type", "redirect_uri", "scope",
                                 "resource", "state", "nonce", "code_challenge_method", "code_challenge",
                                 "agent_name_hint"));
  EXPECT_EQ(param(url, "ext_agent_host_id"), read_host_id(ws.store()).value());
  EXPECT_EQ(param(url, "response_type"), "code");
  const std::string redirect = param(url, "redirect_uri");
  EXPECT_EQ(redirect, "http://127.0.0.1:" + std::to_string(port_of(redirect)) + "/auth/callback");
  // Derived from the configured API address, "/openai" plus "/v1". The token exchange has to
  // repeat the same value.
  EXPECT_EQ(param(url, "resource"), fake.origin() + "/openai/v1");
  EXPECT_EQ(param(url, "state").size(), 43u);
  // Two separate values: the state ties the callback to this attempt, the nonce ties the ID token
  // to it.
  EXPECT_NE(param(url, "state"), param(url, "nonce"));
  EXPECT_EQ(param(url, "code_challenge_method"), "S256");
  EXPECT_EQ(param(url, "agent_name_hint"), "Tesmora");
  EXPECT_TRUE(state().pending);

  const std::string back = authorize(url);
  const auto page = visit(back);
  EXPECT_EQ(page.head.status, 200);
  EXPECT_EQ(page.body.view(), kConnectedCallbackText);
  EXPECT_EQ(page.head.header("cache-control"), "no-store");
  EXPECT_EQ(page.head.header("content-type"), "text/plain; charset=utf-8");

  const StateView after = state();
  EXPECT_FALSE(after.pending);
  EXPECT_EQ(after.error, std::nullopt);
  EXPECT_EQ(after.retained_client_id, std::nullopt);

  // The exchange carried the verifier of the challenge and the same redirect and resource.
  const auto forms = fake.token_forms();
  // ASSERT, because the lines below index into the first form.
  ASSERT_EQ(forms.size(), 1u);
  std::vector<std::string> fields;
  for (auto& [name, value] : forms[0]) fields.push_back(name);
  // Fixing the order here is what lets the checks below use positions: 1 is the client, 3 the
  // verifier, 4 the redirect and 5 the resource.
  EXPECT_THAT(fields, ElementsAre("grant_type", "client_id", "code", "code_verifier", "redirect_uri", "resource"));
  EXPECT_EQ(forms[0][1].second, "app_dyn_Registered-1");
  EXPECT_EQ(pkce_challenge(forms[0][3].second), param(url, "code_challenge"));
  EXPECT_EQ(forms[0][4].second, redirect);
  EXPECT_EQ(forms[0][5].second, fake.origin() + "/openai/v1");

  const AssistantCredentials stored = saved();
  ASSERT_EQ(stored.accounts.size(), 1u);
  const Account& account = stored.accounts[0];
  EXPECT_EQ(account.client_id, "app_dyn_Registered-1");
  EXPECT_EQ(account.subject, "user-ana");
  EXPECT_EQ(account.email, "ana@example.com");
  EXPECT_EQ(account.access_token.view(), "access-1");
  EXPECT_EQ(account.refresh_token.view(), "refresh-1");
  // The URL also asked for resource.invoke, which is absent here: the stored scopes need not equal
  // the requested ones.
  EXPECT_EQ(account.scopes, "openid profile email offline_access chatgpt.tokens.use.direct");
  // An hour from now, with 60 seconds of slack because time passes between the exchange and this
  // check.
  EXPECT_NEAR(static_cast<double>(account.expires_at), static_cast<double>(unix_now() + 3600), 60);
  EXPECT_EQ(stored.selected, "app_dyn_Registered-1");

  // The same callback again finds nothing waiting.
  const auto again = visit(back);
  EXPECT_EQ(again.head.status, 400);
  EXPECT_EQ(again.body.view(), kInvalidCallbackText);
}

TEST_F(ChatGptSignInTest, SigningTheSelectedAccountAgainAndNewAccounts) {
  ASSERT_EQ(sign_in().head.status, 200);

  // Again without new_account: the selected account's client and email.
  auto again = start(nlohmann::json{{"new_account", "true"}});  // text is not true
  ASSERT_THAT(again, Succeeds());
  const std::string url = (*again)["authorization_url"];
  EXPECT_EQ(param(url, "client_id"), "app_dyn_Registered-1");
  EXPECT_EQ(param(url, "login_hint"), "ana@example.com");
  // The name hint went out with the dynamic client in the first test. A client that is already
  // registered is sent without it.
  EXPECT_EQ(param(url, "agent_name_hint"), "(missing)");
  OpenAiAccountFake::Scenario scenario;
  // Longer than a day on purpose: the check below expects the stored expiry to be cut from 100,000
  // to 86,400 seconds.
  scenario.expires_in = 100'000;
  fake.configure(scenario);
  ASSERT_EQ(visit(authorize(url)).head.status, 200);
  auto stored = saved();
  ASSERT_EQ(stored.accounts.size(), 1u);  // replaced in place
  EXPECT_EQ(stored.accounts[0].access_token.view(), "access-2");
  EXPECT_NEAR(static_cast<double>(stored.accounts[0].expires_at), static_cast<double>(unix_now() + 86'400), 60);

  // Another subject for the selected account is refused.
  scenario.subject = "user-bob";
  fake.configure(scenario);
  EXPECT_EQ(sign_in().head.status, 400);
  EXPECT_EQ(state().error, "A different ChatGPT account was returned. Add it as a new account instead.");
  // The refused sign-in left the stored account as it was.
  EXPECT_EQ(saved().accounts[0].subject, "user-ana");

  // A new account: the dynamic client, no hint, appended and selected.
  scenario.registered_client_id = "app_dyn_Registered-2";
  fake.configure(scenario);
  auto fresh = start(nlohmann::json{{"new_account", true}});
  ASSERT_THAT(fresh, Succeeds());
  EXPECT_EQ(param((*fresh)["authorization_url"], "client_id"), kDynamicClientId);
  EXPECT_EQ(param((*fresh)["authorization_url"], "login_hint"), "(missing)");
  ASSERT_EQ(visit(authorize((*fresh)["authorization_url"])).head.status, 200);
  stored = saved();
  ASSERT_EQ(stored.accounts.size(), 2u);
  EXPECT_EQ(stored.accounts[1].subject, "user-bob");
  EXPECT_EQ(stored.selected, "app_dyn_Registered-2");
}

TEST_F(ChatGptSignInTest, CallbacksThatDoNotMatchLeaveTheSignInWaiting) {
  auto started = start();
  ASSERT_THAT(started, Succeeds());
  const std::string url = (*started)["authorization_url"];
  const std::string callback = param(url, "redirect_uri");
  const std::string good_state = param(url, "state");
  struct Case {
    std::string target;
    http::Method method;
    int status;
    std::string_view body;
  };
  // A wrong or absent state gets 400 with the page text, except for HEAD, whose answer has no
  // body. With the right state, an escape that is not hex (%zz), not UTF-8 (%ff) or cut short (%4)
  // gets an empty 400. Another method gets 405 and another path 404.
  const Case cases[] = {
      {callback + "?state=wrong&code=c", http::Method::get, 400, kInvalidCallbackText},
      {callback + "?code=c", http::Method::get, 400, kInvalidCallbackText},
      {callback, http::Method::get, 400, kInvalidCallbackText},
      {callback + "?state=wrong", http::Method::head, 400, ""},
      {callback + "?state=" + good_state + "&code=%zz", http::Method::get, 400, ""},
      {callback + "?state=" + good_state + "&code=%ff", http::Method::get, 400, ""},
      {callback + "?state=" + good_state + "&code=%4", http::Method::get, 400, ""},
      {callback + "?state=" + good_state, http::Method::post, 405, ""},
      {callback + "x?state=" + good_state, http::Method::get, 404, ""},
  };
  // The rows share one attempt, so each row also shows that the ones before it did not use it up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto page = visit(c.target, c.method);
    EXPECT_EQ(page.head.status, c.status);
    EXPECT_EQ(page.body.view(), c.body);
    EXPECT_TRUE(state().pending);
    EXPECT_EQ(state().error, std::nullopt);
  }
  // Not one of these callbacks got as far as the token exchange.
  EXPECT_TRUE(fake.token_forms().empty());

  // The right state with `error` ends the sign-in; the same callback again is invalid.
  const std::string declined = callback + "?state=" + good_state + "&error=access_denied";
  EXPECT_EQ(visit(declined).body.view(), kFailedCallbackText);
  EXPECT_FALSE(state().pending);
  EXPECT_EQ(state().error, "ChatGPT sign-in was declined or not available for this account.");
  EXPECT_EQ(visit(declined).body.view(), kInvalidCallbackText);
}

TEST_F(ChatGptSignInTest, CallbackAttacksStoreNothing) {
  const std::string provider_request = "The provider could not complete this request. No action was performed.";
  // Codes near the limit make a request line longer than the listener's
  // server reads (8,192 bytes): it refuses them before the handler runs.
  {
    auto started = start();
    ASSERT_THAT(started, Succeeds());
    const std::string url = (*started)["authorization_url"];
    const auto page =
        visit(param(url, "redirect_uri") + "?state=" + param(url, "state") + "&code=" + std::string(8192, 'c'));
    EXPECT_EQ(page.head.status, 414);
    EXPECT_TRUE(state().pending);
    // The attempt is still waiting, and without this the next start would fail with login_pending.
    cancel_chatgpt_sign_in(ws.assistant());
  }
  // The handler's own limit, reached directly.
  struct Case {
    const char* why;
    std::string code;
    std::string error;
  };
  // The first two rows mark the border: 8,192 bytes are refused by the handler itself, while 8,191
  // still go out to the provider. The differing messages tell which side refused.
  const Case cases[] = {
      {"code of 8,192 bytes", std::string(8192, 'c'), oauth_invalid_error().message},
      {"code of 8,191 bytes reaches the exchange, which refuses it", std::string(8191, 'c'), provider_request},
      {"empty code", "", oauth_invalid_error().message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto started = start();
    ASSERT_THAT(started, Succeeds());
    const std::string url = (*started)["authorization_url"];
    // Called on the test's own thread with parameters already decoded, which bypasses the server's
    // limit on the request line. Unlike a wrong state, these callbacks end the attempt.
    const CallbackPage page = handle_sign_in_callback(
        ws.assistant(), {{"state", param(url, "state")}, {"code", c.code}, {"client_id", "app_dyn_Registered-1"}});
    EXPECT_EQ(page.status, 400);
    EXPECT_EQ(page.text, kFailedCallbackText);
    EXPECT_FALSE(state().pending);
    EXPECT_EQ(state().error, c.error);
  }
  // Of the three codes just tried, only the one of 8,191 bytes led to a token request.
  EXPECT_EQ(fake.token_forms().size(), 1u);

  // A code used once, replayed for a new sign-in.
  auto first = start();
  const std::string first_back = authorize((*first)["authorization_url"]);
  // Taken from the redirect before visiting it; the visit then spends the code.
  const std::string used_code = param(first_back, "code");
  ASSERT_EQ(visit(first_back).head.status, 200);
  auto second = start();
  std::string second_url = (*second)["authorization_url"];
  // The state belongs to the new attempt, so the callback is accepted and it is the exchange that
  // turns down the old code.
  const auto replayed =
      visit(param(second_url, "redirect_uri") + "?state=" + param(second_url, "state") + "&code=" + used_code);
  EXPECT_EQ(replayed.body.view(), kFailedCallbackText);
  EXPECT_EQ(state().error, provider_request);

  // A code issued to another sign-in: its verifier does not match.
  auto third = start();
  // This code is issued but not spent. Cancelling frees the way for a fourth attempt, whose
  // verifier belongs to a different challenge.
  const std::string third_code = param(authorize((*third)["authorization_url"]), "code");
  cancel_chatgpt_sign_in(ws.assistant());
  auto fourth = start();
  const std::string fourth_url = (*fourth)["authorization_url"];
  visit(param(fourth_url, "redirect_uri") + "?state=" + param(fourth_url, "state") + "&code=" + third_code);
  EXPECT_EQ(state().error, provider_request);
  // The one account comes from the first of these sign-ins; the failed ones added nothing.
  EXPECT_EQ(saved().accounts.size(), 1u);

  // No scope: the plan check fails before the key set is asked for.
  OpenAiAccountFake::Scenario scenario;
  scenario.scope.reset();
  fake.configure(scenario);
  // The sign-in that succeeded above may have left a key set request in the log, so it is emptied
  // before looking for one.
  fake.server().clear_log();
  EXPECT_EQ(sign_in().body.view(), kFailedCallbackText);
  EXPECT_EQ(state().error, "ChatGPT plan usage was not granted. Authorize it in ChatGPT, then reconnect.");
  for (const auto& request : fake.server().requests()) EXPECT_NE(request.path, "/.well-known/jwks.json");
  EXPECT_EQ(saved().accounts.size(), 1u);
}

TEST_F(ChatGptSignInTest, OneSignInAtATimeAndCancelDuringTheExchange) {
  auto first = start();
  ASSERT_THAT(first, Succeeds());
  EXPECT_THAT(start(), FailsWith("login_pending"));

  OpenAiAccountFake::Scenario scenario;
  // Holds the callback in the middle of its exchange, so the test can act at a known point instead
  // of racing it.
  scenario.hold_token_answer = true;
  fake.configure(scenario);
  const std::string back = authorize((*first)["authorization_url"]);
  // The visit does not return until the callback is answered, so it needs a thread of its own
  // while this one cancels.
  std::thread browser_thread([&] { EXPECT_EQ(visit(back).body.view(), kFailedCallbackText); });
  ASSERT_TRUE(fake.wait_for_held_token_answer(30s));
  EXPECT_TRUE(state().pending);  // the callback is running
  // The browser has already come back, yet the attempt still counts as pending until its exchange
  // is over.
  auto while_exchanging = start();
  ASSERT_THAT(while_exchanging, FailsWith("login_pending"));
  EXPECT_EQ(while_exchanging.error().message, "Finish or cancel the current ChatGPT sign-in first.");
  // Cancelled before the answer is released. In the other order the callback could finish and save
  // the account first.
  EXPECT_EQ(cancel_chatgpt_sign_in(ws.assistant()), (nlohmann::json{{"cancelled", true}}));
  fake.release_token_answer();
  // Joined before the state is read, so the callback has done whatever it was going to do.
  browser_thread.join();

  EXPECT_FALSE(state().pending);
  // A cancelled sign-in leaves no error behind, although the browser was shown the failure page.
  EXPECT_EQ(state().error, std::nullopt);
  EXPECT_TRUE(saved().accounts.empty());
}

TEST_F(ChatGptSignInTest, VaultWriteFailureKeepsCredentialsAndTheRetainedClient) {
  // The key cannot be stored: nothing is saved, the resolved client is kept.
  ws.credentials->set_available(false);
  EXPECT_EQ(sign_in().body.view(), kFailedCallbackText);
  EXPECT_EQ(state().error, assistant_vault_error().message);
  // The exchange had already gone through when saving failed, so the client id it settled on is
  // known and is kept for another try.
  EXPECT_EQ(state().retained_client_id, "app_dyn_Registered-1");
  ws.credentials->set_available(true);

  // The next sign-in without a selected account reuses the retained client.
  auto started = start();
  ASSERT_THAT(started, Succeeds());
  const std::string url = (*started)["authorization_url"];
  EXPECT_EQ(param(url, "client_id"), "app_dyn_Registered-1");
  // As with a selected account, a client that is already registered goes out without the name
  // hint.
  EXPECT_EQ(param(url, "agent_name_hint"), "(missing)");
  ASSERT_EQ(visit(authorize(url)).head.status, 200);
  // Once the account is saved, its client id is stored with it and is no longer retained
  // separately.
  EXPECT_EQ(state().retained_client_id, std::nullopt);

  // A failed write after that leaves the cached credentials and `selected`.
  OpenAiAccountFake::Scenario scenario;
  scenario.registered_client_id = "app_dyn_Registered-2";
  fake.configure(scenario);
  ws.credentials->set_available(false);
  // A successful run would have appended a second account and selected it, so either change would
  // show in the checks below.
  EXPECT_EQ(sign_in(nlohmann::json{{"new_account", true}}).body.view(), kFailedCallbackText);
  EXPECT_EQ(state().error, assistant_vault_error().message);
  EXPECT_EQ(state().retained_client_id, "app_dyn_Registered-2");
  // Read from the running workspace, because the credential store is still switched off at this
  // point.
  auto held = read_assistant_credentials(ws.assistant());
  ASSERT_THAT(held, Succeeds());
  ASSERT_EQ(held->credentials().accounts.size(), 1u);
  EXPECT_EQ(held->credentials().selected, "app_dyn_Registered-1");
}

TEST(ChatGptSignInQuery, CallbackQueriesAreDecodedStrictly) {
  using Map = std::map<std::string, std::string>;
  // An empty query is valid and gives an empty map, which differs from the nullopt of a refused
  // one.
  EXPECT_EQ(decode_callback_query(""), Map{});
  // The empty pair between the two & signs is skipped, the later state replaces the earlier one,
  // and a name without '=' gets an empty value.
  EXPECT_EQ(decode_callback_query("state=a%2Bb+c&&code=x&state=last&flag"),
            (Map{{"state", "last"}, {"code", "x"}, {"flag", ""}}));
  // %C5%A1 are the two UTF-8 bytes of U+0161, so bytes are joined before they are checked as text.
  EXPECT_EQ(decode_callback_query("email=ana%40example.com&name=%C5%A1"),
            (Map{{"email", "ana@example.com"}, {"name", "\u0161"}}));
  // Escapes cut short, escapes that are not hex, and bytes that are not UTF-8. "c%C3=1" shows that
  // names are held to the same rule as values, and in %C3%28 a lead byte is followed by one that
  // cannot continue it.
  for (const char* refused : {"code=%", "code=%4", "code=%zz", "code=%ff", "c%C3=1", "code=%C3%28"}) {
    EXPECT_EQ(decode_callback_query(refused), std::nullopt) << refused;
  }
}

// Sockets of this process listening on TCP (IPv4 or IPv6).
std::size_t listening_sockets() {
  // The kernel's tables also list sockets of other processes, so their inodes are collected here
  // and then matched against this process's own descriptors.
  std::set<std::string> listening;  // socket inodes in the LISTEN state
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Drops the table's heading line.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
      // The columns are split at blanks. The two queue sizes are joined by a colon and so are the
      // timer's parts, so each pair reads as one field and the inode comes tenth.
      fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (st == "0A") listening.insert(inode);
    }
  }
  std::size_t count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor may be closed between the listing and this call, so the error is collected and
    // the entry skipped rather than throwing.
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    // For "socket:[12345]", 14 characters long, substr(8, 14 - 9) takes the 5 digits between the
    // brackets.
    if (!error && target.starts_with("socket:[") &&
        listening.contains(target.substr(8, target.size() - 9))) {
      ++count;
    }
  }
  return count;
}
std::size_t thread_count() {
  // The kernel keeps one directory per thread under this path, so counting the entries counts the
  // threads.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

TEST_F(ChatGptSignInTest, RapidStartsKeepOneListenerAndFewThreads) {
  const std::size_t sockets_before = listening_sockets();
  const std::size_t threads_before = thread_count();
  std::size_t most_threads = 0;
  std::string last_url;
  for (int i = 0; i < 100; ++i) {
    auto started = start();
    ASSERT_THAT(started, Succeeds());
    last_url = (*started)["authorization_url"];
    // Sampled right after a start, when old listeners may still be stopping. The limit of 16 below
    // is four listeners (one running, two stopping, one being joined) times four threads.
    most_threads = std::max(most_threads, thread_count());
    // Cancelled so that the next start is not refused as pending. The last attempt is left waiting
    // for the visit at the end.
    if (i < 99) cancel_chatgpt_sign_in(ws.assistant());
  }
  // One listener with four threads and at most two stopping ones, plus, for
  // the moment of a start, the one it is about to join: never one per start.
  EXPECT_LE(most_threads, threads_before + 16);
  // Older listeners may still be closing after the loop, so the count is polled for up to 20
  // seconds before the exact comparison.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (listening_sockets() > sockets_before + 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(listening_sockets(), sockets_before + 1);
  // The last sign-in still works.
  EXPECT_EQ(visit(authorize(last_url)).head.status, 200);
}

TEST_F(ChatGptSignInTest, RefusedThreadIsTheStartsError) {
  const std::size_t sockets_before = listening_sockets();
  // Two workers, the serving thread, the expiry: each refused in turn.
  for (int successes = 0; successes < 4; ++successes) {
    SCOPED_TRACE(successes);
    // Lets that many thread starts succeed and refuses the next: 0 hits the first worker, 3 hits
    // the expiry.
    tesmora::testing::fail_thread_start_after(successes);
    EXPECT_THAT(start(), FailsWith("oauth_listener"));
    // A failed start must leave nothing pending, or the next round would report login_pending
    // instead of oauth_listener.
    EXPECT_FALSE(state().pending);
    // Compared at once and without polling: the socket has to be closed by the time the failed
    // start returns.
    EXPECT_EQ(listening_sockets(), sockets_before);
  }
  // Lifts the refusal, so the sign-in after it can start its threads.
  tesmora::testing::fail_thread_start_after(-1);
  EXPECT_EQ(sign_in().head.status, 200);
}

TEST_F(ChatGptSignInTest, CallbackAnswersOnlyItsOwnHost) {
  auto started = start();
  ASSERT_THAT(started, Succeeds());
  const std::string back = authorize((*started)["authorization_url"]);
  const int port = port_of(back);
  // Path and query with the right state and code, so the Host line is the one thing that can cause
  // the refusals below.
  const std::string target = back.substr(back.find("/auth/callback"));
  const std::string own = "127.0.0.1:" + std::to_string(port);
  // In order: a name instead of the address, a foreign host, no port, a wrong port, no Host line,
  // and two of them with the right one first.
  const std::vector<std::string> refused_hosts = {"Host: localhost:" + std::to_string(port) + "\r\n",
                                                 "Host: attacker.example\r\n", "Host: 127.0.0.1\r\n",
                                                 "Host: 127.0.0.1:1\r\n", "",
                                                 "Host: " + own + "\r\nHost: attacker.example\r\n"};
  for (const std::string& host_lines : refused_hosts) {
    SCOPED_TRACE(host_lines);
    EXPECT_EQ(raw_status_line(port, "GET " + target + " HTTP/1.1\r\n" + host_lines + "Connection: close\r\n\r\n"),
              "HTTP/1.1 400 Bad Request");
    // The refused requests do not use up the attempt, which is why the unchanged callback succeeds
    // afterwards.
    EXPECT_TRUE(state().pending);
  }
  EXPECT_EQ(visit(back).head.status, 200);
  EXPECT_FALSE(state().pending);
}

// Shortens the lifetime to 1.2 seconds so that an expiry can be watched. The steps before the
// check that the second attempt is pending have to fit into that time.
class ChatGptSignInLifetimeTest : public ChatGptSignInTest {
 protected:
  ChatGptSignInLifetimeTest() : ChatGptSignInTest(1200ms) {}
};

TEST_F(ChatGptSignInLifetimeTest, ExpiryTouchesOnlyItsOwnAttempt) {
  auto first = start();
  ASSERT_THAT(first, Succeeds());
  const int first_port = port_of(param((*first)["authorization_url"], "redirect_uri"));
  // Ends the first attempt well before its lifetime is over, so its expiry must not be able to end
  // the one started next.
  cancel_chatgpt_sign_in(ws.assistant());
  auto second = start();
  ASSERT_THAT(second, Succeeds());
  const std::string second_url = (*second)["authorization_url"];
  const int second_port = port_of(param(second_url, "redirect_uri"));

  // The newer start ends the first listener; the second sign-in waits on.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (port_accepts(first_port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(port_accepts(first_port));
  // Has to be reached within 1,200 ms of the second start, so time spent waiting for the first
  // port counts against it.
  EXPECT_TRUE(state().pending);
  EXPECT_EQ(state().error, std::nullopt);

  // Then the second expires with the message, and its port closes.
  while (state().pending && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // The waits in this test share one deadline of 10 seconds, so a slow early step leaves less time
  // for the later ones.
  EXPECT_FALSE(state().pending);
  EXPECT_EQ(state().error, "ChatGPT sign-in expired. Try again.");
  while (port_accepts(second_port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(port_accepts(second_port));
}

}  // namespace
}  // namespace tesmora::workspace::assistant
