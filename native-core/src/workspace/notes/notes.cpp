/*
 * Lists, searches, loads and saves notes in the store's SQLite database. Reads run under the store
 * lock and stream each row through note_from_row to a callback, which list_notes uses to fill a
 * vector. A save checks the space, then takes the lock and an immediate transaction, in which
 * save_note compares revisions, keeps the old note in versions and writes the new one. The
 * Markdown file is written last, after the commit and outside the lock.
 */
#include "workspace/notes/notes.hpp"

#include <limits>

#include "core/text.hpp"
#include "core/time_text.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/notes/note_input.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/notes/note_search.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/note_file.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {

namespace {

// Used both for the space check in save_note_request and for the value stored by save_note; the
// two must agree, or a save could store a space that was not checked.
constexpr std::string_view kDefaultSpace = "personal";
constexpr std::string_view kUntitled = "Senza titolo";

// A null ?1 turns the space filter off and a true ?2 lets archived notes in. The column order is
// the one note_from_row reads by position, as in the other two selects.
constexpr std::string_view kListNotes =
    "SELECT id,space_id,title,body,label,revision,updated_at,archived FROM notes "
    "WHERE (?1 IS NULL OR space_id=?1) AND (?2 OR archived=0) ORDER BY updated_at DESC";

// bm25 is lower for a better match; equal ranks come newest first.
constexpr std::string_view kSearchNotes =
    "SELECT n.id,n.space_id,n.title,n.body,n.label,n.revision,n.updated_at,n.archived "
    "FROM notes_fts JOIN notes n ON n.rowid=notes_fts.rowid "
    "WHERE notes_fts MATCH ?1 AND (?2 IS NULL OR n.space_id=?2) AND (?3 OR n.archived=0) "
    "ORDER BY bm25(notes_fts,5.0,1.0,2.0),n.updated_at DESC";

constexpr std::string_view kLoadNote =
    "SELECT id,space_id,title,body,label,revision,updated_at,archived FROM notes WHERE id=?";

// VALUES names no columns, so the bind order in save_note must match the table's column order.
// Updating on conflict keeps the row's rowid, on which kSearchNotes joins the index; a REPLACE
// would delete the row and insert it anew.
constexpr std::string_view kUpsertNote =
    "INSERT INTO notes VALUES(?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
    "space_id=excluded.space_id,title=excluded.title,body=excluded.body,label=excluded.label,"
    "revision=excluded.revision,updated_at=excluded.updated_at,archived=excluded.archived";

}  // namespace

Result<Note> note_from_row(const sqlite::Statement& row) {
  Note note;
  // Entry n receives column n of the select, so this order and the column lists in the queries
  // must change together.
  std::string* texts[] = {&note.id, &note.space_id, &note.title, &note.body, &note.label};
  for (int column = 0; column < 5; ++column) {
    auto text = row.text(column);
    if (!text) return fail(text.error());
    *texts[column] = std::move(*text);
  }
  auto revision = row.integer(5);
  if (!revision) return fail(revision.error());
  auto updated_at = row.text(6);
  if (!updated_at) return fail(updated_at.error());
  auto archived = row.integer(7);
  if (!archived) return fail(archived.error());
  note.revision = *revision;
  note.updated_at = std::move(*updated_at);
  note.archived = *archived;
  return note;
}

// Rows are handed over as they are read, so when a later row fails, `take` has already received
// the earlier ones; the caller must discard what it gathered.
Result<void> read_notes(sqlite::Statement& stmt, const std::function<void(Note&&)>& take) {
  return sqlite::for_each_row(stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto note = note_from_row(row);
    if (!note) return fail(note.error());
    take(std::move(*note));
    return {};
  });
}

Result<std::vector<Note>> list_notes(WorkspaceStore& store, std::optional<std::string_view> space_id,
                                     std::string_view query, bool include_archived) {
  std::vector<Note> notes;
  auto listed = for_each_listed_note(store, space_id, query, include_archived,
                                     [&notes](Note&& note) { notes.push_back(std::move(note)); });
  if (!listed) return fail(listed.error());
  return notes;
}

Result<void> for_each_listed_note(WorkspaceStore& store, std::optional<std::string_view> space_id,
                                  std::string_view query, bool include_archived,
                                  const std::function<void(Note&&)>& take) {
  // Held until the last row has been taken, so a slow callback keeps other users of the store
  // waiting.
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();

  // A blank query lists everything by date, while one such as "!!!" is not blank but yields no
  // terms, and so answers no notes below.
  if (trim_unicode_whitespace(query).empty()) {
    auto stmt = db.prepare(kListNotes);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(space_id, include_archived); !bound) return fail(bound.error());
    return read_notes(*stmt, take);
  }

  // Terms come from the query as typed; only quoted alphanumeric terms reach
  // FTS5, and the expression travels as a bound parameter.
  const std::string expression = build_match_expression(query);
  if (expression.empty()) return {};
  auto stmt = db.prepare(kSearchNotes);
  if (!stmt) return fail(stmt.error());
  // The parameters are numbered differently from kListNotes: the expression is ?1, which moves the
  // space to ?2 and the archived switch to ?3. A query "red 12" binds "red"* AND "12"* as its
  // expression.
  if (auto bound = stmt->bind_all(expression, space_id, include_archived); !bound) {
    return fail(bound.error());
  }
  return read_notes(*stmt, take);
}

Result<Note> load_note(sqlite::Database& db, std::string_view id) {
  auto row = sqlite::query_row(db, kLoadNote, id);
  if (!row) return fail(row.error());
  // A query that ran but found no row is told apart from one that failed.
  if (!*row) return fail(note_not_found());
  return note_from_row(**row);
}

// Opens no transaction of its own: the caller must hold one, since the versions row and the
// changed note have to be stored together or not at all.
Result<Note> save_note(sqlite::Database& db, const NoteInput& input) {
  const auto title = trim_unicode_whitespace(text_or(input.title, ""));
  const auto body = text_or(input.body, "");
  const auto label = trim_unicode_whitespace(text_or(input.label, ""));
  // Counted after trimming and in Unicode scalar values, not bytes: "  è " counts as 1. A text
  // exactly at its limit passes, and a refusal comes before any database work.
  if (count_scalar_values(title) > kMaxNoteTitle || count_scalar_values(body) > kMaxNoteBody ||
      count_scalar_values(label) > kMaxNoteLabel) {
    return fail(note_too_long());
  }

  Note note;
  // An id that is not stored is an error; it does not create a note under that id.
  if (input.id) {
    auto stored = load_note(db, *input.id);
    if (!stored) return fail(stored.error());
    // A revision that was not a JSON integer (a string, a fraction) reads
    // as absent, so it never matches.
    if (input.revision != stored->revision) return fail(note_conflict());
    // Out of reach by saving, but an older database may hold any number.
    if (stored->revision == std::numeric_limits<std::int64_t>::max()) return fail(storage_error());
    // The snapshot is taken from the stored note before the upsert overwrites it. Saving over
    // revision 4 files the old note in versions as 4 and leaves the note at 5.
    const std::string snapshot = note_json_text(*stored);
    auto insert = db.prepare("INSERT INTO versions VALUES(?,?,?)");
    if (!insert) return fail(insert.error());
    if (auto bound = insert->bind_all(stored->id, stored->revision, snapshot); !bound) {
      return fail(bound.error());
    }
    if (auto done = insert->run(); !done) return fail(done.error());
    note.id = std::move(stored->id);
    note.revision = stored->revision + 1;
  } else {
    auto fresh = random_id();
    if (!fresh) return fail(fresh.error());
    note.id = std::move(*fresh);
    note.revision = 1;
  }
  // The save replaces the whole note and merges nothing from the stored one: a change sent without
  // a space moves the note to the default space, and one without a label or archived member clears
  // them.
  note.space_id = text_or(input.space_id, kDefaultSpace);
  note.title = title.empty() ? kUntitled : title;
  note.body = body;
  note.label = label;
  note.updated_at = now_rfc3339();
  note.archived = input.archived.set ? 1 : 0;

  auto upsert = db.prepare(kUpsertNote);
  if (!upsert) return fail(upsert.error());
  if (auto bound = upsert->bind_all(note.id, note.space_id, note.title, note.body, note.label,
                                    note.revision, note.updated_at, note.archived);
      !bound) {
    return fail(bound.error());
  }
  if (auto done = upsert->run(); !done) return fail(done.error());
  return note;
}

Result<Note> save_note_request(WorkspaceStore& store, const NoteInput& input) {
  // Spaces are never removed, so the space cannot vanish before the lock below.
  if (auto space = require_space(store, text_or(input.space_id, kDefaultSpace)); !space) {
    return fail(space.error());
  }
  Result<Note> saved;
  {
    auto lock = store.lock();
    if (!lock) return fail(lock.error());
    // Immediate mode takes SQLite's write lock at the start, so no other connection can change the
    // note between the revision check and the upsert.
    auto tx = sqlite::Transaction::begin(lock->connection(), sqlite::Transaction::Mode::immediate);
    if (!tx) return fail(tx.error());
    saved = save_note(lock->connection(), input);
    if (!saved) return saved;  // the transaction rolls back as it goes away
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
  }  // the lock is released before the file is written
  (void)export_note_markdown(store, *saved);
  // The result of the file export is ignored: the note is already committed, so a failed file
  // write does not turn the save into an error.
  return saved;
}

}  // namespace tesmora::workspace
