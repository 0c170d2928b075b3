// ChatGPT sign-in: OAuth 2.0 authorization code with PKCE (S256) and a
// loopback listener on 127.0.0.1 as the redirect target.
//
// start_chatgpt_sign_in binds a listener on a port the system chooses,
// stores the PendingSignIn and answers the authorization URL. Each listener
// serves "/auth/callback" (GET, and HEAD through the same handler; other
// methods 405, other paths 404, empty bodies) for the assistant's sign-in
// lifetime (180 s), also after its sign-in ended, until a newer sign-in
// starts; then its expiry clears a sign-in of its own attempt that is still
// waiting and the server stops, letting running callbacks finish. A listener
// runs on four threads (two workers, the serving loop and the expiry), all
// started before its port is bound; a start refused a thread fails with
// oauth_listener. Listener threads hold the assistant weakly; closing the
// workspace stops and joins them.
//
// Lock order: the credentials lock before the sign-in lock, never the other
// way; start releases the credentials lock before it takes the sign-in lock.
#pragma once

#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {
class WorkspaceStore;
}

namespace tesmora::workspace::assistant {

class Assistant;

// The listeners of one assistant's sign-ins.
class SignInListeners {
 public:
  struct Run;  // one listener: its server and stop signal (sign_in.cpp)

  SignInListeners();
  // Signals every listener to stop and leaves its threads to end on their
  // own: this may run on one of them.
  ~SignInListeners();
  SignInListeners(const SignInListeners&) = delete;
  SignInListeners& operator=(const SignInListeners&) = delete;

  // Takes over a listener's threads and tells every older listener to stop;
  // joins those of listeners that ended, and the oldest stopping ones while
  // more than two are left.
  void add(std::shared_ptr<Run> run, std::thread serve, std::thread expiry);
  // Stops every listener and waits for its threads.
  void stop_and_join();

 private:
  struct Entry {
    std::shared_ptr<Run> run;
    std::thread serve;
    std::thread expiry;
  };
  std::mutex mu_;  // guards entries_
  std::vector<Entry> entries_;
};

// `assistant/auth/start`: {"authorization_url": …, "expires_in": 180}.
// `new_account` counts only as the JSON value true. Errors: login_pending,
// oauth_listener (also when a listener thread cannot be started), io_error, random_unavailable, and those of
// read_assistant_credentials and read_host_id; the sign-in state is then
// unchanged.
[[nodiscard]] Result<nlohmann::json> start_chatgpt_sign_in(const std::shared_ptr<Assistant>& assistant,
                                                           WorkspaceStore& store, const nlohmann::json& data);

// `assistant/auth/cancel`: drops a waiting sign-in and the last error;
// answers {"cancelled": true}. A running callback notices when it stores.
nlohmann::json cancel_chatgpt_sign_in(Assistant& assistant);

// What the browser is shown for a callback: 200 or 400 and one plain text.
struct CallbackPage {
  int status = 0;
  std::string_view text;
};
inline constexpr std::string_view kInvalidCallbackText =
    "This sign-in callback is invalid or expired. Return to Tesmora.";
inline constexpr std::string_view kFailedCallbackText =
    "ChatGPT sign-in could not finish. Return to Tesmora to see the reason and try again.";
inline constexpr std::string_view kConnectedCallbackText =
    "ChatGPT is connected. You can close this tab and return to Tesmora.";

// Matches the callback's `state` to the waiting sign-in, exchanges the code,
// verifies the ID token, stores and selects the account, and records the
// outcome in the sign-in state.
CallbackPage handle_sign_in_callback(Assistant& assistant, const std::map<std::string, std::string>& query);

// The query of a callback: "&"-separated pairs, "+" as a space, strict
// percent-escapes, names and values valid UTF-8; the last of a repeated
// name wins. None when a byte breaks these rules.
std::optional<std::map<std::string, std::string>> decode_callback_query(std::string_view query);

}  // namespace tesmora::workspace::assistant
