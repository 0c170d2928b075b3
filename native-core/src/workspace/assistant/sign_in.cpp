#include "workspace/assistant/sign_in.hpp"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/form.hpp"
#include "core/thread_start.hpp"
#include "json/members.hpp"
#include "platform/random.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/assistant_errors.hpp"
#include "workspace/assistant/assistant_store.hpp"
#include "workspace/assistant/id_token.hpp"
#include "workspace/assistant/token_response.hpp"

namespace tesmora::workspace::assistant {

namespace {

constexpr int kExpiresInSeconds = 180;
constexpr const char* kScopes = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
// A browser makes a request or two; a second worker leaves room for a stray
// (or speculative) connection without holding threads for nothing. With the
// serving and the expiry thread a listener holds four threads.
constexpr std::size_t kListenerWorkers = 2;
// Listeners told to stop that are still finishing a request, kept at most
// beside the current one before a start waits for the oldest.
constexpr std::size_t kMaxStoppingListeners = 2;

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

// The listener's fixed workers, started before the listener is bound so a
// refused thread is the start's error. Connections wait in order for a
// worker; shutdown lets the waiting ones run (each closes its socket), then
// joins the workers. Any thread may call it. Outside the anonymous namespace
// because SignInListeners::Run, a class with linkage, holds one.
class ListenerWorkers {
 public:
  ListenerWorkers() = default;
  ListenerWorkers(const ListenerWorkers&) = delete;
  ListenerWorkers& operator=(const ListenerWorkers&) = delete;
  ~ListenerWorkers() { shutdown(); }

  // Starts `count` workers; on a refusal stops those already started.
  [[nodiscard]] Result<void> start(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto worker = start_thread([this] { work(); });
      if (!worker) {
        shutdown();
        return fail(worker.error());
      }
      threads_.push_back(std::move(*worker));
    }
    return {};
  }
  void enqueue(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
  }
  void shutdown() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) {
      if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;  // guards jobs_ and stopping_
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // set by start, before any job
};

namespace {

// What the server is handed as its task queue: the server deletes it when
// it stops serving; the workers stay with the listener's run.
class WorkersQueue final : public httplib::TaskQueue {
 public:
  explicit WorkersQueue(ListenerWorkers& workers) : workers_(workers) {}
  void enqueue(std::function<void()> job) override { workers_.enqueue(std::move(job)); }
  void shutdown() override { workers_.shutdown(); }

 private:
  ListenerWorkers& workers_;
};

}  // namespace

struct SignInListeners::Run {
  ListenerWorkers workers;
  httplib::Server server;
  std::mutex mu;  // guards stop and go
  std::condition_variable stop_changed;
  bool stop = false;
  // Set once by start: serve (the listener is bound and its sign-in stored)
  // or abandon (the start failed; the serving thread ends without serving).
  enum class Go { waiting, serve, abandon } go = Go::waiting;
  std::atomic<bool> served{false};  // the serving loop has returned, or never will
  // "127.0.0.1:<port>", set once bound and before serving: the only Host a
  // request may name (a page elsewhere cannot reach the callback through a
  // name that resolves to the loopback address).
  std::string host;

  void set_go(Go value) {
    {
      std::lock_guard lock(mu);
      go = value;
    }
    stop_changed.notify_all();
  }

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
    // A start is allowed only when no sign-in waits or finishes, so older
    // listeners could only answer the invalid-callback page: the new one
    // takes their place and they stop now (their expiry thread stops the
    // server), keeping one listener whatever the number of starts.
    for (auto& entry : entries_) entry.run->signal_stop();
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->run->served) {
        ended.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    // Stopping listeners that still finish a request are joined here once
    // more than a few are left, so their threads stay bounded too.
    while (entries_.size() > kMaxStoppingListeners) {
      ended.push_back(std::move(entries_.front()));
      entries_.erase(entries_.begin());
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

namespace {

// The listener's server: its task queue on the run's workers, one request
// per connection, and its routes, all in place before it is bound. A
// request must name the listener's own host; GET /auth/callback is the
// callback and its other methods answer 405.
void configure_listener(SignInListeners::Run& run, const std::weak_ptr<Assistant>& weak) {
  ListenerWorkers* workers = &run.workers;
  run.server.new_task_queue = [workers] { return new WorkersQueue(*workers); };
  run.server.set_keep_alive_max_count(1);
  run.server.set_read_timeout(std::chrono::seconds(5));
  run.server.set_pre_routing_handler([raw = &run](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value_count("Host") == 1 && request.get_header_value("Host") == raw->host) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    response.status = 400;
    return httplib::Server::HandlerResponse::Handled;
  });
  run.server.Get("/auth/callback", [weak](const httplib::Request& request, httplib::Response& response) {
    serve_callback(weak, request, response);
  });
  const auto not_allowed = [](const httplib::Request&, httplib::Response& response) { answer_status(405, response); };
  run.server.Post("/auth/callback", not_allowed);
  run.server.Put("/auth/callback", not_allowed);
  run.server.Patch("/auth/callback", not_allowed);
  run.server.Delete("/auth/callback", not_allowed);
  run.server.Options("/auth/callback", not_allowed);
}

// 5. The client identifier: the selected account's, else the dynamic one
// for a new account or when none was kept, else the one kept.
std::string choose_client_id(const std::optional<Account>& selected, bool new_account, const SignInState& state) {
  if (selected) return selected->client_id;
  if (new_account || !state.retained_client_id) return std::string(kDynamicClientId);
  return *state.retained_client_id;
}

// What one attempt draws at random.
struct AttemptSecrets {
  std::string attempt_id;
  std::string state;
  std::string nonce;
  SecretString code_verifier;
};

// 6-9. Errors: those of random_id and random_sign_in_value.
Result<AttemptSecrets> draw_attempt_secrets() {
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
  return AttemptSecrets{std::move(*attempt_id), std::move(*state_value), std::move(*nonce), std::move(code_verifier)};
}

struct ListenerThreads {
  std::thread serve;   // serves once told to go
  std::thread expiry;  // ends `attempt` after `lifetime`, then stops the server
};

// The listener's workers and threads, then its port: a bound server that
// never serves would keep its socket open, and a refused thread must not
// leave a bound one. Sets the run's host once bound. Error: `oauth_listener`;
// then nothing is left running.
Result<ListenerThreads> start_listener(const std::shared_ptr<SignInListeners::Run>& run,
                                       const std::weak_ptr<Assistant>& weak, std::chrono::milliseconds lifetime,
                                       const std::string& attempt) {
  if (!run->workers.start(kListenerWorkers)) return fail(sign_in_listener_failed());
  auto serve = start_thread([run] {
    {
      std::unique_lock wait(run->mu);
      run->stop_changed.wait(wait, [&] { return run->go != SignInListeners::Run::Go::waiting; });
      if (run->go == SignInListeners::Run::Go::abandon) {
        run->served = true;
        return;
      }
    }
    run->server.listen_after_bind();
    run->served = true;
  });
  if (!serve) return fail(sign_in_listener_failed());
  auto expiry = start_thread([run, weak, lifetime, attempt] {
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
  const auto abandon = [&] {
    run->set_go(SignInListeners::Run::Go::abandon);
    serve->join();
    if (expiry) {
      run->signal_stop();
      expiry->join();
    }
  };
  if (!expiry) {
    abandon();
    return fail(sign_in_listener_failed());
  }
  const int port = run->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    abandon();
    return fail(sign_in_listener_failed());
  }
  run->host = "127.0.0.1:" + std::to_string(port);
  return ListenerThreads{std::move(*serve), std::move(*expiry)};
}

// 11. The authorization URL, parameters in this order.
std::string authorization_url(const AssistantSettings& settings, const std::string& client_id,
                              const std::string& host_id, const std::string& redirect_uri,
                              const AttemptSecrets& secrets, const std::optional<Account>& selected) {
  std::vector<std::pair<std::string_view, std::string>> parameters = {
      {"client_id", client_id},
      {"ext_agent_host_id", host_id},
      {"response_type", "code"},
      {"redirect_uri", redirect_uri},
      {"scope", kScopes},
      {"resource", openai_resource(settings)},
      {"state", secrets.state},
      {"nonce", secrets.nonce},
      {"code_challenge_method", "S256"},
      {"code_challenge", pkce_challenge(secrets.code_verifier.view())},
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
  return url;
}

}  // namespace

Result<nlohmann::json> start_chatgpt_sign_in(const std::shared_ptr<Assistant>& assistant, WorkspaceStore& store,
                                             const nlohmann::json& data) {
  const bool new_account = member_is_true(data, "new_account");

  // 2. The selected account, read under the credentials lock alone.
  std::optional<Account> selected;
  {
    auto held = read_assistant_credentials(*assistant);
    if (!held) return fail(held.error());
    if (!new_account) selected = copy_optional_account(held->credentials().accounts, held->credentials().selected);
  }

  std::unique_lock lock(assistant->sign_in_lock());
  SignInState& state = assistant->sign_in_state_locked(lock);
  if (state.in_progress()) return fail(sign_in_pending());

  auto run = std::make_shared<SignInListeners::Run>();
  const std::weak_ptr<Assistant> weak = assistant;
  configure_listener(*run, weak);
  const AssistantSettings& settings = assistant->settings();
  const std::string client_id = choose_client_id(selected, new_account, state);

  // 6-10 and 4. Ids, secrets, the host id and the port; any failure leaves
  // the state as it was.
  auto secrets = draw_attempt_secrets();
  if (!secrets) return fail(secrets.error());
  auto host_id = read_host_id(store);
  if (!host_id) return fail(host_id.error());
  auto threads = start_listener(run, weak, settings.sign_in_lifetime, secrets->attempt_id);
  if (!threads) return fail(threads.error());
  const std::string redirect_uri = "http://" + run->host + "/auth/callback";
  std::string url = authorization_url(settings, client_id, *host_id, redirect_uri, *secrets, selected);

  // 12. The new sign-in replaces nothing but the waiting slot and the error.
  state.attempt = secrets->attempt_id;
  state.pending = PendingSignIn{
      .attempt_id = secrets->attempt_id,
      .state = std::move(secrets->state),
      .nonce = std::move(secrets->nonce),
      .code_verifier = std::move(secrets->code_verifier),
      .redirect_uri = redirect_uri,
      .client_id = client_id,
      .expected_subject = selected ? std::optional<std::string>(selected->subject) : std::nullopt,
  };
  state.error.reset();
  lock.unlock();

  // 13. Serve, and expire after the lifetime (or stop when told to).
  run->set_go(SignInListeners::Run::Go::serve);
  assistant->sign_in_listeners().add(std::move(run), std::move(threads->serve), std::move(threads->expiry));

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
