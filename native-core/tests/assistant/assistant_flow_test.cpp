// Whole flows through the request path, the way the page drives them, and
// the assistant's two locks under concurrent requests.
#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/requests_fixture.hpp"
#include "http/http_client.hpp"
#include "workspace/assistant/chatgpt_tokens.hpp"
#include "workspace/assistant/sign_in.hpp"

namespace tesmora::workspace::assistant {
namespace {

using namespace std::chrono_literals;

// Sends requests the way the page does and plays the user's browser with a separate HTTP client.
// The first test follows one account through its life: start returns a URL, the browser consents
// and calls back, the state turns to connected, chat and models use the new token, and sign-out
// revokes it. The second runs such actions from several threads at once, to show that the
// assistant's locks don't block each other for good.
class AssistantRouterFlow : public tesmora::testing::AssistantRequests {
 protected:
  // https_only is off so that the client may also open a plain HTTP callback address, and the
  // extra CA file lets it accept the account service's certificate.
  AssistantRouterFlow() {
    browser = http::HttpClient::create({.https_only = false,
                                        .connect_timeout = 30s,
                                        .total_timeout = 60s,
                                        .extra_ca_file = account.ca_file(),
                                        .no_proxy = true})
                  .value();
  }
  // The browser: consents at the account service and follows its redirect
  // back to the loopback callback. The callback page's status, or 0.
  long play_browser(const std::string& authorization_url) {
    // The client hands back the 302 instead of following it, so the redirect is fetched as a
    // second step. Any other status means that consent failed, and the result is 0.
    auto consent = browser->fetch({.url = authorization_url}, 1 << 16);
    if (!consent || consent->head.status != 302) return 0;
    auto back = browser->fetch({.url = std::string(consent->head.header("location").value_or(""))}, 1 << 16);
    return back ? back->head.status : 0;
  }

  std::unique_ptr<http::HttpClient> browser;
};

TEST_F(AssistantRouterFlow, SignInChatModelsAndSignOut) {
  auto started = call("assistant/auth/start", nlohmann::json::object());
  ASSERT_THAT(started, Succeeds());
  EXPECT_EQ((*started)["expires_in"], 180);
  EXPECT_EQ(state()["chatgpt"]["pending"], true);
  EXPECT_EQ(state()["chatgpt"]["connected"], false);
  ASSERT_EQ(play_browser((*started)["authorization_url"]), 200);

  nlohmann::json chatgpt;
  // The callback page can answer before the sign-in has finished, so the state is polled up to 100
  // times at 20 ms, about two seconds. If it never connects, the comparison below fails and shows
  // the last state.
  for (int i = 0; i < 100; ++i) {  // the page polls until the sign-in has finished
    chatgpt = state()["chatgpt"];
    if (chatgpt["connected"] == true) break;
    std::this_thread::sleep_for(20ms);
  }
  // Compares the whole object, so an unexpected extra field fails too. The label is the email and
  // the last six characters of the id: "app_dyn_Registered-1" gives "ered-1".
  EXPECT_EQ(chatgpt, (nlohmann::json{{"connected", true},
                                     {"selected", "app_dyn_Registered-1"},
                                     {"accounts", {{{"id", "app_dyn_Registered-1"},
                                                    {"email", "ana@example.com"},
                                                    {"label", "ana@example.com \u00b7 ered-1"}}}},
                           {"pending", false},
                           {"error", nullptr}}));

  auto turn = call("assistant/chat", nlohmann::json{{"text", "Ciao"},
                                                    {"context", ""},
                                                    {"provider", "chatgpt"},
                                                    {"model", "gpt-5"},
                                                    {"request_id", "request-00000001"}});
  EXPECT_EQ(turn, Result<nlohmann::json>(nlohmann::json{{"text", "Hello"}}));
  ASSERT_EQ(api.responses_requests().size(), 1u);
  EXPECT_EQ(api.responses_requests()[0].header("authorization"), "Bearer access-1");
  EXPECT_EQ(state()["turns"].size(), 1u);

  EXPECT_EQ(call("assistant/models", nlohmann::json{{"provider", "chatgpt"}}),
            Result<nlohmann::json>(nlohmann::json{{"models", {{{"id", "gpt-5"}, {"name", "GPT-5"}}}}}));

  EXPECT_EQ(call("assistant/auth/signout", nlohmann::json::object()),
            Result<nlohmann::json>(nlohmann::json{{"signed_out", true}, {"revocation_confirmed", true}}));
  // Exactly one revocation is expected, and it carries the refresh token, not the access token
  // used for the chat.
  std::vector<std::string> revoked;
  for (const auto& r : account.server().requests()) {
    if (r.path == "/api/accounts/oauth/revoke") revoked.push_back(r.body);
  }
  EXPECT_THAT(revoked, ::testing::ElementsAre(
                           "token=refresh-1&token_type_hint=refresh_token&client_id=app_dyn_Registered-1"));
  EXPECT_EQ(state()["chatgpt"]["connected"], false);
  EXPECT_THAT(call("assistant/models", nlohmann::json{{"provider", "chatgpt"}}), FailsWith("provider_not_connected"));
}

// State polls, token refreshes, sign-ins with their callbacks, cancels and
// sign-outs at once for a while: every thread must finish. A deadlock
// fails the test at the watchdog instead of hanging the run.
TEST_F(AssistantRouterFlow, ConcurrentRequestsDoNotDeadlock) {
  // Starts with an account in place, so the token worker has something to refresh before the first
  // sign-in completes.
  seed_signed_in();
  // Every refresh answers a token that is due again at once.
  account.configure({.refresh = {.expires_in = 0}, .revoke_delay = 5ms});
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  // Each body is copied into its thread, because the parameter is gone once this function returns;
  // stop and rounds outlive the workers. The async policy forces a real thread, since a deferred
  // task would wait for someone to ask for its result.
  auto loop = [&](auto body) {
    return std::async(std::launch::async, [&, body] {
      while (!stop) {
        body();
        ++rounds;
      }
    });
  };
  std::vector<std::future<void>> workers;
  // Results are dropped in all workers: a sign-out or cancel can rightly make another request
  // fail, and what counts here is that every call returns.
  workers.push_back(loop([&] { (void)call("assistant/state", std::nullopt); }));
  workers.push_back(loop([&] { (void)call("assistant/state", std::nullopt, "tavrimeno"); }));
  workers.push_back(loop([&] { (void)chatgpt_access_token(assistant()); }));
  // The only worker that uses browser, so the client isn't shared between threads.
  workers.push_back(loop([&] {
    auto started = call("assistant/auth/start", nlohmann::json{{"new_account", true}});
    if (started) play_browser((*started)["authorization_url"]);
  }));
  workers.push_back(loop([&] {
    (void)call("assistant/auth/cancel", nlohmann::json::object());
    std::this_thread::sleep_for(3ms);
  }));
  // The pause leaves time between sign-outs for other workers to find an account and refresh its
  // token.
  workers.push_back(loop([&] {
    (void)call("assistant/auth/signout", nlohmann::json::object());
    std::this_thread::sleep_for(10ms);
  }));
  workers.push_back(loop([&] { (void)call("assistant/huggingface", nlohmann::json{{"token", "hf_Secret"}}); }));

  std::this_thread::sleep_for(2s);
  stop = true;
  // One deadline for all workers together, not 60 s for each. The flag is read between rounds, so
  // every worker may first finish the call it is in. Leaving the test early wouldn't help, as a
  // future from std::async waits for its thread when destroyed.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (auto& worker : workers) {
    if (worker.wait_until(deadline) != std::future_status::ready) {
      ADD_FAILURE() << "a request is still blocked: the locks deadlocked";
      std::abort();  // the blocked threads would hang the test program
    }
  }
  // There are seven workers, so more than seven rounds means that at least one of them got past
  // its first.
  EXPECT_GT(rounds.load(), 7);
  EXPECT_THAT(call("assistant/state", std::nullopt), Succeeds());
}

}  // namespace
}  // namespace tesmora::workspace::assistant
