// The notes of a workspace: listing and full-text search, loading, and
// saving with an optimistic revision check and a snapshot of the previous
// version. No note is ever deleted: archiving is a save with the archived
// flag set.
//
// Functions taking a `WorkspaceStore&` take the store lock themselves; those
// taking a `sqlite::Database&` run on a connection whose store lock the
// caller holds. Any thread may call them.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "workspace/store/note.hpp"

namespace tesmora::sqlite {
class Database;
class Statement;
}  // namespace tesmora::sqlite

namespace tesmora::workspace {

class WorkspaceStore;
struct NoteInput;  // workspace/notes/note_input.hpp

// Limits of a saved note, in Unicode scalar values after trimming (the body
// is not trimmed).
inline constexpr std::size_t kMaxNoteTitle = 300;
inline constexpr std::size_t kMaxNoteBody = 100'000;
inline constexpr std::size_t kMaxNoteLabel = 80;

// The current row of a query that selects exactly
// id, space_id, title, body, label, revision, updated_at, archived (in this
// order) as a Note. Error: `storage_error` for a column of another type.
[[nodiscard]] Result<Note> note_from_row(const sqlite::Statement& row);

// Steps `stmt` (prepared and bound, selecting the columns note_from_row
// reads) to its end and hands each row's note to `take`, in row order. On
// error the notes already taken are all `take` saw. Error: `storage_error`.
[[nodiscard]] Result<void> read_notes(sqlite::Statement& stmt, const std::function<void(Note&&)>& take);

// The notes of `space_id` (every space when none), archived ones only when
// `include_archived`:
//   - a `query` that is empty after trimming lists them newest first;
//   - otherwise they are searched with the expression of
//     build_match_expression(query), best rank first (bm25 weighing a hit in
//     the title 5, in the body 1, in the label 2), equal ranks newest first;
//     a query without any alphanumeric character answers an empty list
//     without touching the database.
// No limit. Errors: `store_locked`, `storage_error`.
[[nodiscard]] Result<std::vector<Note>> list_notes(WorkspaceStore& store,
                                                   std::optional<std::string_view> space_id,
                                                   std::string_view query, bool include_archived);

// list_notes without collecting them: each note goes to `take`, in the same
// order, as its row is read, while the store lock is held (so `take` must not
// use the store). On error the notes already taken are all `take` saw.
// Errors: those of list_notes.
[[nodiscard]] Result<void> for_each_listed_note(WorkspaceStore& store, std::optional<std::string_view> space_id,
                                                std::string_view query, bool include_archived,
                                                const std::function<void(Note&&)>& take);

// The note `id`. Errors: `invalid_note` ("Nota non trovata."), `storage_error`.
[[nodiscard]] Result<Note> load_note(sqlite::Database& db, std::string_view id);

// The save step, on a locked connection inside the caller's transaction,
// of `input` (note_input.hpp):
//   id: the note to change, else a new note with a fresh id;
//   revision: required with id, must equal the stored revision;
//   space_id ("personal" when absent); title (trimmed, "Senza titolo" when
//   empty); body (as received); label (trimmed); archived: 1 when set.
// Saving an existing note snapshots its stored state into `versions` and
// answers revision + 1; every column other than id and revision comes from
// `input`. Errors: `invalid_input` (a length limit, checked first),
// `invalid_note` (no such id), `conflict` (revision missing or stale),
// `random_unavailable`, `storage_error` (a missing space
// included). On error the caller rolls back.
[[nodiscard]] Result<Note> save_note(sqlite::Database& db, const NoteInput& input);

// The whole save from the page: checks the space (`invalid_space`), then
// under the store lock runs save_note inside BEGIN IMMEDIATE … COMMIT, so two
// saves of one revision cannot both pass the check; then, outside the lock,
// writes the note file, whose failure is ignored (the next save or open
// rewrites it). Errors: those of require_space and save_note, `store_locked`,
// `storage_error` (begin or commit). On error nothing changed.
[[nodiscard]] Result<Note> save_note_request(WorkspaceStore& store, const NoteInput& input);

}  // namespace tesmora::workspace
