// The two local-model jobs that ask the engine for text work on a space's
// behalf: indexing the space's notes as embeddings, and producing a text
// about a note (summary, classification, entities). Each runs on the job's
// own thread while the job holds the workspace's local-engine permit; the
// job runner (job_runner.hpp) records the answer or the error.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/ollama/engine_status.hpp"

namespace tesmora::workspace {

class LocalModelClient;  // workspace/ollama/local_model_client.hpp
class WorkspaceStore;    // workspace/store/store.hpp

// Receives a job's progress text for the page.
using JobProgress = std::function<void(std::string_view text)>;

// The most note pieces sent in one "embed" request.
inline constexpr std::size_t kIndexBatchPieces = 8;
// The most characters (scalar values) of the text a generate job sends.
inline constexpr std::size_t kMaxPromptScalarValues = 6000;

// Indexes the unarchived notes of `space_id` for `model` and answers
// {"model", "notes": how many notes got new vectors}. In this order:
//   1. ollama_check_model(model, embedding) gives the model's digest;
//   2. the notes, newest first, numbered i of n: progress
//      "Indicizzazione i/n"; a note whose vectors are stored under
//      "<content hash>:<digest>" is skipped; otherwise its index text is cut
//      into pieces of 650 scalar values, sent 8 at a time (in order, the
//      engine cutting an over-long piece) and the vectors replace the note's
//      earlier ones unless the note changed meanwhile.
// Errors: those of ollama_check_model(), ollama_embed() (`invalid_vectors`,
// `invalid_data`...) and the store's. Vectors stored for earlier notes stay.
[[nodiscard]] Result<nlohmann::json> run_index_job(WorkspaceStore& store, const LocalModelClient& client,
                                                   const HardwareProbe& probe, std::string_view space_id,
                                                   std::string_view model, const JobProgress& on_progress);

// Asks the engine for a text about the job parameters' "text" and answers
// {"model", "text": the reply's "response" (null when absent)}. The
// parameters' "model" must pass ollama_check_model(model, completion); then
// "task" chooses the instruction ("summary", "classify", "entities"; any
// other: `invalid_action` "Operazione NLP non supportata."); the engine gets
// the first 6,000 scalar values of the text with the instruction as system
// prompt, without streaming or thinking, 512 tokens at most.
// Errors: those of ollama_check_model() and ollama_request(),
// `invalid_action`.
[[nodiscard]] Result<nlohmann::json> run_generate_job(const LocalModelClient& client, const HardwareProbe& probe,
                                                      const nlohmann::json& params);

}  // namespace tesmora::workspace
