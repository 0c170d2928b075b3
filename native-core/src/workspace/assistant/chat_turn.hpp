// One chat turn of the assistant screen: the request router hands it the
// data of "assistant/chat" once the space is known to exist, and answers
// the page with its reply.
//
// Request data (each member read as text; missing or not text counts as ""):
//   text        the message; trimmed of Unicode white space, then 1-16,000 bytes
//   context     selected material, used as received; at most 60,000 bytes
//   provider    "chatgpt", "huggingface" or "ollama", exactly
//   model       validate_model_name, not empty
//   request_id  the page's id for the request, 16-80 bytes of anything
// Reply: {"text": answer} for a new turn, {"reused": true, "text": stored
// answer} for a replay of an answered request id.
//
// A turn runs only while it holds the workspace's engine permit (shared
// with the local-model jobs and the semantic search); it never waits for
// it, and gives it back on every return. A turn that fails stores nothing,
// so the same request id may be sent again.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::workspace::assistant {

class Assistant;

// Answers one message, in this order (the first failure ends the turn):
//   1-2. read and check the members: invalid_message;
//   3.   check the model: invalid_model;
//   4.   the request hash (see request_hash);
//   5.   take the engine permit without waiting: busy;
//   6.   a turn stored under the request id is replayed when its hash is the
//        same, else request_conflict; no provider is asked either way;
//   7.   the conversation: the system prompt, the space's newest eight turns
//        oldest first, then the message (wrapped with the context, if any);
//   8.   ask the provider (an unknown one: invalid_provider);
//   9.   an answer blank after trimming or over 100,000 bytes: empty_response;
//   10.  store the turn (the trimmed message without its context, the
//        answer as received).
// Errors: the above, provider_not_connected "Connect Hugging Face first.",
// and those of the store, the vault, chatgpt_access_token, the provider
// client and the local engine, unchanged.
[[nodiscard]] Result<nlohmann::json> run_chat_turn(Workspace& workspace, Assistant& assistant,
                                                   std::string_view space_id, const nlohmann::json& data);

// The system prompt of every provider for the space `space_id` (its id, not
// its name).
std::string format_system_prompt(std::string_view space_id);

// Lowercase hexadecimal SHA-256 of the five fields joined by NUL bytes, with
// nothing before the first or after the last. Stored turns carry it, so the
// joining must not change.
std::string chat_request_hash(std::string_view space_id, std::string_view provider, std::string_view model,
                              std::string_view trimmed_text, std::string_view context);

}  // namespace tesmora::workspace::assistant
