// The ChatGPT sign-in in progress, kept in the assistant object behind the
// sign-in lock and never written to disk.
//
// States:
//   idle       - no `pending`, `callback_running` false; a start is allowed.
//   waiting    - `pending` and `attempt` set; a start is refused. A callback
//                with the matching `state` takes `pending` (processing), a
//                cancel clears it (idle, no error), the expiry clears it
//                (idle, the expiry message in `error`).
//   processing - `pending` taken, `callback_running` true, `attempt` still
//                set; a start is refused. The callback's end clears
//                `callback_running` and, while `attempt` is still its own,
//                clears `attempt` and sets or clears `error`.
// A later step of an older sign-in (its callback, its expiry) compares
// `attempt` with its own attempt id first and leaves a newer sign-in alone.
#pragma once

#include <optional>
#include <string>

#include "core/secret.hpp"

namespace tesmora::workspace::assistant {

struct PendingSignIn {
  std::string attempt_id;     // random_id()
  std::string state;          // random_sign_in_value()
  std::string nonce;          // random_sign_in_value()
  SecretString code_verifier;  // random_sign_in_value()
  std::string redirect_uri;   // "http://127.0.0.1:<port>/auth/callback"
  std::string client_id;      // the one sent in the authorization URL
  std::optional<std::string> expected_subject;  // when re-signing the selected account
};

struct SignInState {
  std::optional<PendingSignIn> pending;
  // The message of the last sign-in that failed, expired or was refused.
  std::optional<std::string> error;
  // The attempt id of the current sign-in.
  std::optional<std::string> attempt;
  // The client id the last callback resolved, kept until an account is saved
  // with it; the next sign-in without a selected account reuses it.
  std::optional<std::string> retained_client_id;
  bool callback_running = false;

  // What the page sees: a sign-in waiting or being finished.
  bool in_progress() const { return pending.has_value() || callback_running; }
};

}  // namespace tesmora::workspace::assistant
