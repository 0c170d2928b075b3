/*
 * Builds an embed request, sends it through ollama_request() and turns the reply into vectors of
 * doubles. The reply is read in two passes: the first converts it and refuses a wrong shape, the
 * second judges the count, the lengths and the values. The vectors keep the order of the reply's
 * list, so callers match them to their texts by index.
 */
#include "workspace/ollama/embeddings.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/ollama/ollama_errors.hpp"

namespace tesmora::workspace {

nlohmann::json embed_request_body(std::string_view model, const std::vector<std::string>& inputs,
                                  OverLongInput over_long) {
  // A `keep_alive` of 0 asks Ollama to unload the model right after the reply, which frees its
  // memory.
  return {{"input", inputs},
          {"keep_alive", 0},
          {"model", model},
          {"options", {{"num_thread", 4}}},
          {"truncate", over_long == OverLongInput::truncate}};
}

Result<std::vector<Embedding>> read_embeddings(const nlohmann::json& reply, std::size_t expected_count) {
  // First the shape: an array of arrays of numbers, or the reply is unusable.
  const nlohmann::json* list = find_json_member(reply, "embeddings");
  if (list == nullptr || !list->is_array()) return fail(invalid_data());
  std::vector<Embedding> vectors;
  vectors.reserve(list->size());
  for (const auto& item : *list) {
    if (!item.is_array()) return fail(invalid_data());
    Embedding vector;
    vector.reserve(item.size());
    for (const auto& value : item) {
      if (!value.is_number()) return fail(invalid_data());
      vector.push_back(value.get<double>());
    }
    vectors.push_back(std::move(vector));
  }

  // Then the content: one usable vector per input, all of one length.
  if (vectors.size() != expected_count) return fail(invalid_vectors());
  for (const auto& vector : vectors) {
    // The first vector sets the length for all: lengths 4, 4, 3 fail at the third. With no inputs
    // and an empty list the loop does not run and the answer is an empty list.
    if (vector.empty() || vector.size() != vectors.front().size()) return fail(invalid_vectors());
    for (double value : vector) {
      if (!std::isfinite(value)) return fail(invalid_vectors());
    }
  }
  return vectors;
}

Result<std::vector<Embedding>> ollama_embed(const LocalModelClient& client, std::string_view model,
                                            const std::vector<std::string>& inputs,
                                            OverLongInput over_long) {
  const nlohmann::json body = embed_request_body(model, inputs, over_long);
  auto reply = ollama_request(client, "embed", &body);
  if (!reply) return fail(std::move(reply.error()));
  return read_embeddings(*reply, inputs.size());
}

}  // namespace tesmora::workspace
