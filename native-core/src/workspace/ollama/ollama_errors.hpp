// The errors of the local model engine client, the model checks, the model
// download and the semantic note search: one function per error, so each
// message is written once, byte for byte.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

// The engine client could not be built: "runtime_error".
Error engine_client_unavailable();
// A port outside 1024..65535: "invalid_port".
Error invalid_port();
// No answer from the engine: "ollama_unavailable".
Error ollama_unavailable();
// The engine's reply broke off: "ollama_error".
Error engine_reply_interrupted();
// A reply body over the reply cap: "too_large".
Error engine_reply_too_large();
// A refused request: "ollama_error" with the engine's own text when it gave
// one, else the generic text.
Error engine_refused(std::optional<std::string_view> engine_text);
// A model name that is no plain local name: "invalid_model".
Error invalid_model_name();
// The model is not among the engine's models: "model_missing".
Error model_missing();
// Free memory below the model's need: "insufficient_memory".
Error insufficient_memory();
// The model runs on a remote service: "remote_model".
Error remote_model();
// The model lacks the capability asked for: "wrong_model".
Error wrong_model();
// The port may not change while local engine work runs: "busy".
Error engine_busy_for_port_change();
// The engine's embeddings do not match the inputs: "invalid_vectors".
Error invalid_vectors();
// A download budget outside 0.1..100 GB: "invalid_budget".
Error invalid_budget();
// Less free disk than the download needs: "insufficient_disk".
Error insufficient_disk();
// The download request could not be sent: "ollama_unavailable" (short text).
Error download_unreachable();
// The engine answered the download with a non-success status: "download_failed".
Error download_refused();
// The download stream broke off: "download_failed".
Error download_interrupted();
// The user cancelled the download: "cancelled".
Error download_cancelled();
// The download stream ended without its success line: "download_failed".
Error download_incomplete();
// An error line of the download stream: "download_failed" with its text.
Error download_error_line(std::string_view engine_text);
// A download line longer than the line cap: "too_large".
Error download_line_too_large();
// The layers announced exceed the download budget: "budget_exceeded".
Error budget_exceeded();
// The semantic search runs while local engine work runs: "busy".
Error engine_busy_for_search();
// A search text that is empty after trimming: "invalid_query".
Error invalid_query();

}  // namespace tesmora::workspace
