// The five requests that change what the assistant vault keeps: the Hugging
// Face token saved or forgotten, a saved ChatGPT account selected, the
// selected account signed out, a space's saved service connection
// forgotten.
//
// Every edit runs the same way, so the cache and the vault file never
// disagree: take the credentials lock (read_assistant_credentials), change
// a clone of the cached record, write the clone, and only after the write
// succeeded let it replace the cache; a failed write leaves the cache as it
// was and answers the vault's error. The lock is held from the read to the
// end, across the sign-out's revocation request too. No edit holds the
// sign-in lock together with the credentials lock.
//
// Any worker thread may call these; each blocks on the credentials lock.
// Errors besides those named: the vault's (read_assistant_credentials,
// write_assistant_credentials), unchanged.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace::assistant {

class Assistant;
struct Account;
struct AssistantCredentials;

// One edit in the pattern above: `change` alters a clone of the cached
// record; its error stops the edit before anything is written.
using CredentialsChange = std::function<Result<void>(AssistantCredentials&)>;
[[nodiscard]] Result<void> edit_credentials(Assistant& assistant, const CredentialsChange& change);

// `assistant/huggingface`: the data's `token`, trimmed of Unicode white
// space, must be 3-2,048 bytes, start with two lower-case ASCII letters and
// "_" ("hf_"), and hold no white space; else invalid_token (checked before
// the lock is taken). Answers {"saved": true}.
[[nodiscard]] Result<nlohmann::json> save_huggingface_token(Assistant& assistant, const nlohmann::json& data);

// `assistant/huggingface/forget`: {"forgotten": true}, also when none was saved.
[[nodiscard]] Result<nlohmann::json> forget_huggingface_token(Assistant& assistant);

// `assistant/auth/account`: selects the saved account whose client_id is
// the data's `account`: {"selected": account}. Error: invalid_account
// (nothing written) when no saved account has that id.
[[nodiscard]] Result<nlohmann::json> select_account(Assistant& assistant, const nlohmann::json& data);

// `assistant/auth/signout`: ends a waiting sign-in first (sign-in lock
// only), then under the credentials lock revokes the selected account's
// refresh token (when it has one) and wipes its three tokens, setting
// `expires_at` to 0; the account stays saved and selected. Answers
// {"signed_out": true, "revocation_confirmed": whether the account service
// confirmed; true when nothing was sent}. With nothing selected the
// unchanged record is written.
[[nodiscard]] Result<nlohmann::json> sign_out(Assistant& assistant);

// `assistant/connection/forget`: removes the saved connection of the data's
// `connection` in `space_id`: {"forgotten": true}, also when none was saved
// (the record is written in every case).
[[nodiscard]] Result<nlohmann::json> forget_connection(Assistant& assistant, std::string_view space_id,
                                                       const nlohmann::json& data);

// True when an account's client_id equals `client_id` byte for byte.
bool has_account_id(const std::vector<Account>& accounts, std::string_view client_id);

}  // namespace tesmora::workspace::assistant
