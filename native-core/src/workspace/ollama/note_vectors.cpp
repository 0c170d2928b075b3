/*
 * Cuts notes into chunks, stores one vector per chunk and reads them back under a key that ties
 * the rows to the note's text and the model's digest. load_note_vectors() builds that key itself,
 * while note_vectors_fresh() and replace_note_vectors() take it ready-made, so their callers must
 * use the same form or the stored rows will not be found. Each function that takes the store holds
 * its lock until it returns.
 */
#include "workspace/ollama/note_vectors.hpp"

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "json/compact_writer.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/store/note.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {

// The line feed is added even when title and body are empty, so the text is never empty and gives
// at least one chunk. Changing this form changes the hashes and makes the stored rows stale.
std::string note_index_text(const Note& note) { return note.title + "\n" + note.body; }

std::string note_content_hash(const Note& note) { return sha256_hex(note_index_text(note)); }

// A text of 1,400 scalar values gives chunks of 650, 650 and 100. The loop ends only because each
// cut of a non-empty text takes at least one byte off the front.
std::vector<std::string> split_into_chunks(std::string_view text) {
  std::vector<std::string> chunks;
  while (!text.empty()) {
    const std::string_view chunk = truncate_scalar_values(text, kChunkScalarValues);
    chunks.emplace_back(chunk);
    text.remove_prefix(chunk.size());
  }
  return chunks;
}

std::string vector_json_text(const Embedding& vector) {
  // nlohmann writes a double in its shortest round-trip form, keeps ".0" on a
  // whole value, signs its exponent and writes a non-finite value as null.
  return json::to_compact_json(nlohmann::json(vector));
}

Result<bool> note_vectors_fresh(WorkspaceStore& store, const Note& note, std::string_view model,
                                std::string_view hash) {
  auto lock = store.lock();
  if (!lock) return fail(std::move(lock.error()));
  auto row = sqlite::query_row(lock->connection(),
                               "SELECT COUNT(*) FROM vectors WHERE note_id=? AND model=? AND hash=?",
                               note.id, model, hash);
  if (!row) return fail(std::move(row.error()));
  // COUNT(*) gives one row even when nothing matches, so a missing row is a storage fault and not
  // a "not fresh" answer.
  if (!*row) return fail(storage_error());
  auto count = (*row)->integer(0);
  if (!count) return fail(std::move(count.error()));
  // One match is enough: replace_note_vectors() commits a note's rows together, so a partly
  // written set is never seen.
  return *count > 0;
}

Result<void> replace_note_vectors(WorkspaceStore& store, const NoteVectors& job, std::uint32_t& indexed_notes) {
  auto lock = store.lock();
  if (!lock) return fail(std::move(lock.error()));
  sqlite::Database& db = lock->connection();
  // Declared after `lock`, so an early return rolls back before the lock is released. A deferred
  // transaction takes SQLite's write lock only at the first write, so a note found changed below
  // never asks for it.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::deferred);
  if (!tx) return fail(std::move(tx.error()));

  // The note may have changed while its embeddings were computed: then its
  // old rows stay until a later job indexes the new text.
  auto current = sqlite::query_row(db, "SELECT title,body,archived FROM notes WHERE id=?", job.note.id);
  if (!current) return fail(std::move(current.error()));
  if (!*current) return fail(storage_error());
  auto title = (*current)->text(0);
  auto body = (*current)->text(1);
  auto archived = (*current)->integer(2);
  if (!title || !body || !archived) return fail(storage_error());
  // The texts themselves are compared, so a note that was edited and then put back as it was still
  // counts as unchanged.
  if (*title != job.note.title || *body != job.note.body || *archived != 0) return {};  // rolls back

  // The hash is left out on purpose of the condition: rows under older keys must go too, or a note
  // cut from three chunks to one would keep its old chunks 1 and 2.
  auto removed = db.prepare("DELETE FROM vectors WHERE note_id=? AND model=?");
  if (!removed) return fail(std::move(removed.error()));
  if (auto bound = removed->bind_all(job.note.id, job.model); !bound) return fail(std::move(bound.error()));
  if (auto ran = removed->run(); !ran) return fail(std::move(ran.error()));

  // No columns are named, so the values bound below must follow the table's column order: note id,
  // model, chunk number, hash, content, vector.
  auto insert = db.prepare("INSERT INTO vectors VALUES(?,?,?,?,?,?)");
  if (!insert) return fail(std::move(insert.error()));
  const std::size_t rows = std::min(job.chunks.size(), job.vectors.size());
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string vector = vector_json_text(job.vectors[i]);
    if (auto bound = insert->bind_all(job.note.id, job.model, static_cast<std::int64_t>(i), job.hash,
                                      job.chunks[i], vector);
        !bound)
      return fail(std::move(bound.error()));
    if (auto ran = insert->run(); !ran) return fail(std::move(ran.error()));
    // SQLite refuses new bindings on a statement that has run until it is reset.
    if (auto reset = insert->reset(); !reset) return fail(std::move(reset.error()));
  }
  if (auto committed = tx->commit(); !committed) return fail(std::move(committed.error()));
  // Counted only after the commit, so a failed commit does not raise the number.
  ++indexed_notes;
  return {};
}

Result<std::vector<StoredChunk>> load_note_vectors(WorkspaceStore& store, const Note& note,
                                                   std::string_view model, std::string_view digest) {
  // Hashed from the note as passed in, before the lock is taken. Rows of an older text or digest
  // do not match, and the result is then an empty list, not an error.
  const std::string hash = note_content_hash(note) + ":" + std::string(digest);
  auto lock = store.lock();
  if (!lock) return fail(std::move(lock.error()));
  auto stmt = lock->connection().prepare(
      "SELECT content,vector FROM vectors WHERE note_id=? AND model=? AND hash=? ORDER BY chunk");
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(note.id, model, hash); !bound) return fail(std::move(bound.error()));
  std::vector<StoredChunk> chunks;
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto content = row.text(0);
    auto vector = row.text(1);
    if (!content || !vector) return fail(storage_error());
    chunks.push_back({std::move(*content), std::move(*vector)});
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return chunks;
}

// Two notes with 3 and 1 chunks under one model give "chunks" 4 and "notes" 2. The hash is not
// looked at, and a model without rows in the space has no entry.
Result<nlohmann::json> note_vector_stats(WorkspaceStore& store, std::string_view space_id) {
  auto lock = store.lock();
  if (!lock) return fail(std::move(lock.error()));
  auto stmt = lock->connection().prepare(
      "SELECT model,COUNT(*),COUNT(DISTINCT note_id) FROM vectors "
      "WHERE note_id IN (SELECT id FROM notes WHERE space_id=? AND archived=0) GROUP BY model ORDER BY model");
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(space_id); !bound) return fail(std::move(bound.error()));
  nlohmann::json stats = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto model = row.text(0);
    auto chunks = row.integer(1);
    auto notes = row.integer(2);
    if (!model || !chunks || !notes) return fail(storage_error());
    stats.push_back({{"chunks", *chunks}, {"model", std::move(*model)}, {"notes", *notes}});
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return stats;
}

}  // namespace tesmora::workspace
