// The assistant state of one space as the page reads it
// (`assistant/state`): the space's settings and turns, the ChatGPT sign-ins
// and sign-in progress, whether a Hugging Face token is saved, and the
// space's outside services with their saved connections.
//
// Any worker thread may call these. The state takes the credentials lock
// only to copy the record and releases it before it takes the sign-in
// lock, so the two are never held together.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {
class WorkspaceStore;  // workspace/store/store.hpp
}

namespace tesmora::workspace::assistant {

class Assistant;
struct Account;
struct AssistantCredentials;

// {id: client_id, email, label: email + " · " + the last six characters
// (Unicode scalar values) of client_id, or all of it when shorter} for each
// account, in order.
nlohmann::json account_summaries(const std::vector<Account>& accounts);

// True when `selected` names a saved account whose access token is not
// empty and either runs out after `now_unix` or has a refresh token.
bool chatgpt_connected(const AssistantCredentials& credentials, std::uint64_t now_unix);

// {settings, turns, credential_warning, chatgpt: {connected, selected,
// accounts, pending, error}, huggingface: {configured}, connections}.
// A vault that cannot be read is no failure: its message becomes
// `credential_warning` and the state shows no saved credentials.
// Errors: those of read_assistant_space.
[[nodiscard]] Result<nlohmann::json> assistant_state(WorkspaceStore& store, Assistant& assistant,
                                                     std::string_view space_id);

}  // namespace tesmora::workspace::assistant
