// Embeddings from the local engine: one "embed" request for a list of texts,
// with the reply checked so that every caller (the semantic search, the
// indexing job) gets exactly one finite, non-empty vector per text, all of
// one length, or an error. Any thread; no lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class LocalModelClient;  // workspace/ollama/local_model_client.hpp

using Embedding = std::vector<double>;

// What the engine does with an input longer than the model's context:
// refuse the request (the search, whose query must be embedded whole) or cut
// the input (the indexing job, whose pieces are short already).
enum class OverLongInput { refuse, truncate };

// The body of an "embed" request: {"input": `inputs`, "keep_alive": 0,
// "model", "options": {"num_thread": 4}, "truncate": false, or true when
// `over_long` is truncate}.
nlohmann::json embed_request_body(std::string_view model, const std::vector<std::string>& inputs,
                                  OverLongInput over_long = OverLongInput::refuse);

// The vectors of an "embed" reply that answered `expected_count` inputs, in
// input order. Errors: `invalid_data` when "embeddings" is missing or is not
// an array of arrays of numbers; `invalid_vectors` "Embedding incompleti o non
// validi." when their number differs from `expected_count`, a vector is
// empty, a value is not finite, or two vectors differ in length.
[[nodiscard]] Result<std::vector<Embedding>> read_embeddings(const nlohmann::json& reply,
                                                             std::size_t expected_count);

// One "embed" request for `inputs` (600-second deadline), its reply read by
// read_embeddings(). Errors: those of ollama_request() and read_embeddings().
[[nodiscard]] Result<std::vector<Embedding>> ollama_embed(const LocalModelClient& client,
                                                          std::string_view model,
                                                          const std::vector<std::string>& inputs,
                                                          OverLongInput over_long = OverLongInput::refuse);

}  // namespace tesmora::workspace
