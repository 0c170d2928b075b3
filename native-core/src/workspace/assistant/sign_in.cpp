#include "workspace/assistant/sign_in.hpp"

#include <httplib.h>

#include <atomic>
#include <condition_variable>

#include <nlohmann/json.hpp>

#include "core/form.hpp"
#include "core/helpers.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/assistant_store.hpp"
#include "workspace/assistant/id_token.hpp"
#include "workspace/assistant/token_response.hpp"

namespace tesmora::workspace::assistant {

namespace {

constexpr int kExpiresInSeconds = 180;
constexpr const char* kScopes = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
// A browser makes a request or two; a few workers leave room for a stray
// connection without holding threads for nothing.
constexpr std::size_t kListenerThreads = 4;

Error login_pending_error() {
  return Error::make("login_pending", "Finish or cancel the current ChatGPT sign-in first.");
}

// Answers a callback request: the page, or 400 with no body when the query
// cannot be read.
void serve_callback(const std::weak_ptr<Assistant>& weak, const httplib::Request& request,
                    httplib::Response& response) {
  const std::size_t mark = request.target.find('?');
  const std::string_view query =
      mark == std::string::npos ? std::string_view() : std::string_view(request.target).substr(mark + 1);
  auto decoded = decode_callback_query(query);
  if (!decoded) {
    response.status = 400;
    return;
  }
  CallbackPage page{400, kInvalidCallbackText};
  if (auto assistant = weak.lock()) page = handle_sign_in_callback(*assistant, *decoded);
  response.status = page.status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(std::string(page.text), "text/plain; charset=utf-8");
}

void answer_status(int status, httplib::Response& response) { response.status = status; }

}  // namespace

struct SignInListeners::Run {
  httplib::Server server;
  std::mutex mu;  // guards stop
  std::condition_variable stop_changed;
  bool stop = false;
  std::atomic<bool> served{false};  // the serving loop has returned

  void signal_stop() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    stop_changed.notify_all();
  }
  // Stops the server once it runs (a stop before it runs would be lost).
  void stop_server() {
    while (!server.is_running() && !served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  }
};

SignInListeners::SignInListeners() = default;

SignInListeners::~SignInListeners() {
  std::lock_guard lock(mu_);
  for (auto& entry : entries_) {
    entry.run->signal_stop();
    // Each thread holds its run; it ends on its own.
    if (entry.serve.joinable()) entry.serve.detach();
    if (entry.expiry.joinable()) entry.expiry.detach();
  }
}

void SignInListeners::add(std::shared_ptr<Run> run, std::thread serve, std::thread expiry) {
  std::vector<Entry> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->run->served) {
        ended.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    entries_.push_back(Entry{std::move(run), std::move(serve), std::move(expiry)});
  }
  for (auto& entry : ended) {
    entry.serve.join();
    entry.expiry.join();
  }
}

void SignInListeners::stop_and_join() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    entries.swap(entries_);
  }
  for (auto& entry : entries) entry.run->signal_stop();
  for (auto& entry : entries) {
    if (entry.expiry.joinable()) entry.expiry.join();
    if (entry.serve.joinable()) entry.serve.join();
  }
}

Result<nlohmann::json> start_chatgpt_sign_in(const std::shared_ptr<Assistant>& assistant, WorkspaceStore& store,
                                             const nlohmann::json& data) {
  const auto flag = data.is_object() ? data.find("new_account") : data.end();
  const bool new_account = data.is_object() && flag != data.end() && flag->is_boolean() && flag->get<bool>();

  // 2. The selected account, read under the credentials lock alone.
  std::optional<Account> selected;
  {
    auto held = read_assistant_credentials(*assistant);
    if (!held) return fail(held.error());
    if (!new_account) selected = copy_optional_account(held->credentials().accounts, held->credentials().selected);
  }

  std::unique_lock lock(assistant->sign_in_lock());
  SignInState& state = assistant->sign_in_state_locked(lock);
  if (state.in_progress()) return fail(login_pending_error());

  // The listener; its routes are in place before it is bound.
  auto run = std::make_shared<SignInListeners::Run>();
  const std::weak_ptr<Assistant> weak = assistant;
  run->server.new_task_queue = [] { return new httplib::ThreadPool(kListenerThreads); };
  run->server.set_keep_alive_max_count(1);
  run->server.set_read_timeout(std::chrono::seconds(5));
  run->server.Get("/auth/callback", [weak](const httplib::Request& request, httplib::Response& response) {
    serve_callback(weak, request, response);
  });
  const auto not_allowed = [](const httplib::Request&, httplib::Response& response) { answer_status(405, response); };
  run->server.Post("/auth/callback", not_allowed);
  run->server.Put("/auth/callback", not_allowed);
  run->server.Patch("/auth/callback", not_allowed);
  run->server.Delete("/auth/callback", not_allowed);
  run->server.Options("/auth/callback", not_allowed);

  // 5. The client identifier.
  const AssistantSettings& settings = assistant->settings();
  std::string client_id;
  if (selected) {
    client_id = selected->client_id;
  } else if (new_account || !state.retained_client_id) {
    client_id = kDynamicClientId;
  } else {
    client_id = *state.retained_client_id;
  }

  // 6-10 and 4. Ids, secrets, the host id and the port; any failure leaves
  // the state as it was.
  auto attempt_id = random_id();
  if (!attempt_id) return fail(attempt_id.error());
  auto state_value = random_sign_in_value();
  if (!state_value) return fail(state_value.error());
  auto nonce = random_sign_in_value();
  if (!nonce) return fail(nonce.error());
  auto verifier = random_sign_in_value();
  if (!verifier) return fail(verifier.error());
  SecretString code_verifier(*verifier);
  wipe_string(*verifier);
  auto host_id = read_host_id(store);
  if (!host_id) return fail(host_id.error());
  // Bound last of the fallible steps: a bound server that never serves
  // would keep its socket open.
  const int port = run->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("oauth_listener", "Could not start the local sign-in callback.");
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/auth/callback";

  // 11. The authorization URL, parameters in this order.
  std::vector<std::pair<std::string_view, std::string>> parameters = {
      {"client_id", client_id},
      {"ext_agent_host_id", *host_id},
      {"response_type", "code"},
      {"redirect_uri", redirect_uri},
      {"scope", kScopes},
      {"resource", openai_resource(settings)},
      {"state", *state_value},
      {"nonce", *nonce},
      {"code_challenge_method", "S256"},
      {"code_challenge", pkce_challenge(code_verifier.view())},
  };
  if (client_id == kDynamicClientId) parameters.emplace_back("agent_name_hint", "Tesmora");
  if (selected && !selected->email.empty()) parameters.emplace_back("login_hint", selected->email);
  std::string url = settings.account_service_url + "/api/accounts/authorize";
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += parameters[i].first;
    url += '=';
    url += form_urlencode(parameters[i].second);
  }

  // 12. The new sign-in replaces nothing but the waiting slot and the error.
  state.attempt = *attempt_id;
  state.pending = PendingSignIn{
      .attempt_id = *attempt_id,
      .state = std::move(*state_value),
      .nonce = std::move(*nonce),
      .code_verifier = std::move(code_verifier),
      .redirect_uri = redirect_uri,
      .client_id = client_id,
      .expected_subject = selected ? std::optional<std::string>(selected->subject) : std::nullopt,
  };
  state.error.reset();
  lock.unlock();

  // 13. Serve, and expire after the lifetime (or stop when told to).
  std::thread serve([run] {
    run->server.listen_after_bind();
    run->served = true;
  });
  std::thread expiry([run, weak, lifetime = settings.sign_in_lifetime, attempt = *attempt_id] {
    bool expired = false;
    {
      std::unique_lock wait(run->mu);
      expired = !run->stop_changed.wait_for(wait, lifetime, [&] { return run->stop; });
    }
    if (expired) {
      if (auto owner = weak.lock()) {
        std::unique_lock sign_in(owner->sign_in_lock());
        SignInState& state = owner->sign_in_state_locked(sign_in);
        if (state.attempt == attempt && state.pending) {
          state.pending.reset();
          state.attempt.reset();
          state.error = "ChatGPT sign-in expired. Try again.";
        }
      }
    }
    run->stop_server();
  });
  assistant->sign_in_listeners().add(std::move(run), std::move(serve), std::move(expiry));

  return nlohmann::json{{"authorization_url", std::move(url)}, {"expires_in", kExpiresInSeconds}};
}

nlohmann::json cancel_chatgpt_sign_in(Assistant& assistant) {
  std::unique_lock lock(assistant.sign_in_lock());
  SignInState& state = assistant.sign_in_state_locked(lock);
  state.pending.reset();
  state.attempt.reset();
  state.error.reset();
  return nlohmann::json{{"cancelled", true}};
}

}  // namespace tesmora::workspace::assistant
