// The three ways a chat turn asks a model, each given the whole
// conversation [{role, content}…] whose first entry is the system prompt,
// and each answering the model's text as received (possibly empty; the turn
// judges it). Bodies are JSON sent as "application/json"; no header beyond
// the content type and the bearer token is set.
//
//   ChatGPT       POST <OpenAI API>/v1/responses
//                 {model, instructions: system prompt, input: the rest,
//                  store: false, stream: true}; the event stream is read
//                 whole (status checked at its head, at most 2,000,000
//                 bytes) and parsed by parse_response_events.
//   Hugging Face  POST <router>/v1/chat/completions
//                 {model, messages, stream: false, max_tokens: 1400};
//                 answer: choices[0].message.content.
//   Ollama        the engine's "chat" call {model, messages, stream: false,
//                 keep_alive: 0, options: {num_ctx: 4096, num_predict: 1200,
//                 num_thread: 4}} after the model was checked; answer:
//                 message.content.
// Tokens are copied into wiped buffers and dropped before returning.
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

[[nodiscard]] Result<std::string> ask_chatgpt(Assistant& assistant, std::string_view model,
                                              const nlohmann::json& conversation);
[[nodiscard]] Result<std::string> ask_huggingface(Assistant& assistant, std::string_view model,
                                                  const nlohmann::json& conversation);
[[nodiscard]] Result<std::string> ask_ollama(Workspace& workspace, std::string_view model,
                                             const nlohmann::json& conversation);

}  // namespace tesmora::workspace::assistant
