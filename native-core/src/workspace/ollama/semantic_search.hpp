// Semantic note search: the notes of a space ranked by the cosine similarity
// of their stored chunk vectors (note_vectors.hpp) to the embedding of a
// search text. Notes never indexed with the model, or edited since, take no
// part. The search keeps nothing and writes no vectors.
//
// The caller (the request path "semantic") holds the workspace's
// local-engine permit for the whole search, so it never overlaps a local job
// or other engine work of the workspace. Any thread.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/ollama/engine_status.hpp"

namespace tesmora::workspace {

class LocalModelClient;  // workspace/ollama/local_model_client.hpp
class WorkspaceStore;    // workspace/store/store.hpp

inline constexpr std::size_t kMaxQueryScalarValues = 1500;
inline constexpr std::size_t kMaxSemanticResults = 20;

// The best notes of `space_id` for `query`, at most 20, best first:
// [{"excerpt": the best chunk's text, "note": the note's value, "score": its
// cosine similarity}]. In order:
//   1. the space must exist (`invalid_space`);
//   2. a query empty after trimming: `invalid_query` (nothing is sent);
//   3. ollama_check_model(model, embedding) gives the digest;
//   4. the first 1,500 scalar values of the query (untrimmed) are embedded;
//   5. every unarchived note of the space, newest first, is scored by its
//      best chunk stored for the model and digest; chunks of another length
//      than the query's vector, or of zero length, are skipped; of equal
//      chunks the earlier wins; a note without a scored chunk is left out;
//   6. a stable sort by score, highest first: equal scores keep the newer
//      note first.
// Errors: `invalid_space`, `invalid_query`, those of ollama_check_model()
// and ollama_embed(), `invalid_data` for a stored vector text that is not a
// JSON array of numbers, `store_locked`, `storage_error`. No partial reply.
[[nodiscard]] Result<nlohmann::json> ollama_search_notes(WorkspaceStore& store, const LocalModelClient& client,
                                                         const HardwareProbe& probe, std::string_view space_id,
                                                         std::string_view model, std::string_view query);

}  // namespace tesmora::workspace
