/*
 * Embeds a search text once and ranks a space's unarchived notes by their closest stored chunk.
 * ollama_search_notes runs its checks first, then hands the query vector and its norm to
 * score_note for each note, which reads the stored vectors back through read_stored_vector. The
 * digest from the model check limits the comparison to chunks stored for that model and digest. A
 * failure at one note ends the whole search, so the caller gets a full ranking or an error.
 */
#include "workspace/ollama/semantic_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/ollama/embeddings.hpp"
#include "workspace/ollama/note_vectors.hpp"
#include "workspace/ollama/ollama_errors.hpp"
#include "workspace/store/note.hpp"
#include "workspace/store/spaces.hpp"

namespace tesmora::workspace {

namespace {

struct Scored {
  double score;
  std::string excerpt;
  Note note;
};

// A stored vector text read back. Error: `invalid_data` unless it is a JSON
// array of numbers.
Result<Embedding> read_stored_vector(std::string_view text) {
  // With exceptions off, broken text comes back as a discarded value, so that is tested before the
  // shape.
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array()) return fail(invalid_data());
  Embedding vector;
  vector.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_number()) return fail(invalid_data());
    vector.push_back(item.get<double>());
  }
  return vector;
}

double sum_of_squares(const Embedding& vector) {
  double sum = 0.0;
  for (double value : vector) sum += value * value;
  return sum;
}

// Orders doubles by IEEE 754 totalOrder (-NaN < -inf < … < -0 < +0 < … < +inf
// < +NaN), so a sort stays well defined whatever the scores hold.
std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  // For a negative double the mask is all ones except the sign bit, so larger magnitudes sort
  // lower; for a positive one it is 0. Thus -0.0 becomes -1, just below the 0 of +0.0.
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}

// The note's best chunk for the query vector `query`, if any chunk scores.
Result<std::optional<Scored>> score_note(WorkspaceStore& store, const Note& note, std::string_view model,
                                         std::string_view digest, const Embedding& query, double query_norm) {
  auto chunks = load_note_vectors(store, note, model, digest);
  if (!chunks) return fail(std::move(chunks.error()));
  std::optional<Scored> best;
  for (const auto& chunk : *chunks) {
    auto vector = read_stored_vector(chunk.vector);
    if (!vector) return fail(std::move(vector.error()));
    // The dot product below indexes both vectors by the query's length, so this also keeps it in
    // bounds.
    if (vector->size() != query.size()) continue;
    const double denominator = std::sqrt(sum_of_squares(*vector)) * query_norm;
    // Avoids dividing by zero. An all-zero query vector ends here for every chunk, which makes the
    // reply an empty array.
    if (denominator == 0.0) continue;
    double dot = 0.0;
    for (std::size_t i = 0; i < query.size(); ++i) dot += (*vector)[i] * query[i];
    // Query (3,4) against chunk (4,3) gives 24 / (5 * 5) = 0.96.
    const double score = dot / denominator;
    // Only a strictly higher score replaces the best: the earlier chunk wins ties.
    if (!best || score > best->score) best = Scored{score, chunk.content, note};
  }
  return best;
}

}  // namespace

Result<nlohmann::json> ollama_search_notes(WorkspaceStore& store, const LocalModelClient& client,
                                           const HardwareProbe& probe, std::string_view space_id,
                                           std::string_view model, std::string_view query) {
  if (auto space = require_space(store, space_id); !space) return fail(std::move(space.error()));
  if (trim_unicode_whitespace(query).empty()) return fail(invalid_query());
  auto digest = ollama_check_model(client, probe, model, ModelUse::embedding);
  if (!digest) return fail(std::move(digest.error()));

  const std::vector<std::string> input = {std::string(truncate_scalar_values(query, kMaxQueryScalarValues))};
  auto embedded = ollama_embed(client, model, input);
  if (!embedded) return fail(std::move(embedded.error()));
  // A reference into `embedded`, which must stay alive through the scoring loop; one text was
  // sent, so the first vector is the query's.
  const Embedding& q = embedded->front();
  const double query_norm = std::sqrt(sum_of_squares(q));

  auto notes = list_notes(store, space_id, "", /*include_archived=*/false);
  if (!notes) return fail(std::move(notes.error()));
  std::vector<Scored> results;
  for (const Note& note : *notes) {
    auto scored = score_note(store, note, model, *digest, q, query_norm);
    if (!scored) return fail(std::move(scored.error()));
    // The outer layer is the Result, the inner one the optional: a note without a comparable chunk
    // is passed over, not an error.
    if (*scored) results.push_back(std::move(**scored));
  }

  std::stable_sort(results.begin(), results.end(), [](const Scored& a, const Scored& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  // Cut only after the sort, so with 35 scored notes the 15 lowest are dropped.
  if (results.size() > kMaxSemanticResults) results.resize(kMaxSemanticResults);
  nlohmann::json reply = nlohmann::json::array();
  for (const auto& result : results) {
    reply.push_back({{"excerpt", result.excerpt}, {"note", note_to_value(result.note)}, {"score", result.score}});
  }
  return reply;
}

}  // namespace tesmora::workspace
