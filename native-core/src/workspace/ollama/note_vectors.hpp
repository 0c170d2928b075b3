// The embedding vectors of notes, kept in the table `vectors`: for every note
// and every embedding model that indexed it, the note's text cut into chunks
// with one vector per chunk. The indexing job fills them, the semantic search
// reads them and the workspace "state" shows how much is indexed per model.
//
// A note's indexing text is its title, a line feed and its body; it is cut
// into chunks of 650 Unicode scalar values (the last one holds the rest), so
// every note has at least one chunk. The rows of one (note, model) carry one
// key in their `hash` column: the SHA-256 of the indexing text, ":" and the
// model's digest (ollama_check_model()), so they stop matching when the note
// is edited or the model's weights change under the same name.
//
// Functions taking a `WorkspaceStore&` take the store lock themselves (errors
// `store_locked`, `storage_error`); any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/ollama/embeddings.hpp"

namespace tesmora::workspace {

class WorkspaceStore;  // workspace/store/store.hpp
struct Note;           // workspace/store/note.hpp

inline constexpr std::size_t kChunkScalarValues = 650;

// Title, line feed, body.
std::string note_index_text(const Note& note);

// sha256_hex of note_index_text(). Never fails.
std::string note_content_hash(const Note& note);

// `text` cut into pieces of 650 scalar values, the last one shorter; joined
// in order they give `text` back. An empty text gives no piece.
std::vector<std::string> split_into_chunks(std::string_view text);

// A vector as stored: "[" numbers "," … "]", each in the shortest form that
// reads back to the same double, a whole value with its ".0", large and
// small magnitudes with a signed exponent, a value that is not finite as null.
std::string vector_json_text(const Embedding& vector);

// True when rows exist for the note's id, `model` and exactly `hash`.
[[nodiscard]] Result<bool> note_vectors_fresh(WorkspaceStore& store, const Note& note,
                                              std::string_view model, std::string_view hash);

// One note's new vectors for one model.
struct NoteVectors {
  const Note& note;                  // as the caller read it before embedding
  std::string_view model;            // the name sent to the engine
  std::string_view hash;             // content hash ":" model digest
  const std::vector<std::string>& chunks;
  const std::vector<Embedding>& vectors;  // one per chunk, same order
};

// Replaces the note's rows for the model in one transaction, unless the note
// was edited or archived since the caller read it: then nothing is written,
// the call succeeds and `indexed_notes` stays. Otherwise every row of the
// note and model goes, one row per chunk is written (chunk i with vector i,
// up to the shorter list) and `indexed_notes` grows by one. Errors:
// `store_locked`, `storage_error` (a note that no longer exists included);
// on error nothing changed.
[[nodiscard]] Result<void> replace_note_vectors(WorkspaceStore& store, const NoteVectors& job,
                                                std::uint32_t& indexed_notes);

// A stored chunk: its text and its vector as stored JSON text.
struct StoredChunk {
  std::string content;
  std::string vector;
  bool operator==(const StoredChunk&) const = default;
};

// The rows of the note and `model` whose key matches the note's current
// title and body and `digest`, in chunk order.
[[nodiscard]] Result<std::vector<StoredChunk>> load_note_vectors(WorkspaceStore& store, const Note& note,
                                                                 std::string_view model,
                                                                 std::string_view digest);

// Per model, [{"chunks", "model", "notes"}] in ascending byte order of the
// model: the rows and distinct notes among the unarchived notes of
// `space_id`, stale rows included. Empty array when nothing is indexed.
[[nodiscard]] Result<nlohmann::json> note_vector_stats(WorkspaceStore& store, std::string_view space_id);

}  // namespace tesmora::workspace
