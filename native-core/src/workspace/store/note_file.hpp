// The Markdown mirror of the notes: one file "notes/<id>.md" per note in the
// workspace folder, holding "# ", the title, two line feeds and the body,
// with no line feed added at the end. Space, label, revision, time and the
// archived flag are not in the file. Files are never removed.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

class WorkspaceStore;
struct Note;

// The folder of the note files inside the workspace folder.
inline constexpr const char* kNotesFolderName = "notes";

// True when `id` can name a note file: 1 to 128 bytes, only ASCII letters,
// digits, "-" and "_".
bool is_note_file_id(std::string_view id);

// The file's whole content for `note`.
std::string note_markdown(const Note& note);

// Writes the note's file atomically (the old file or the new one, never a
// mix). Takes no lock. Errors: `invalid_note` for an id outside the file-name
// form (nothing written), and the errors of replace_file_atomically.
[[nodiscard]] Result<void> export_note_markdown(const WorkspaceStore& store, const Note& note);

// Brings the file of every note of the store (archived ones included) up to
// date, as one batch: the store's opening does this. Reads the notes itself
// under the store lock. A file that already holds exactly its note's content
// is left untouched (no write, no sync). A restart reads only the files the
// records of the last opening cannot vouch for (note_file_records.hpp): an
// unchanged file costs one stat; the files read and found holding their
// notes are recorded for the next opening. Large workspaces are checked on
// several threads while the table is still being read. Every other file is replaced atomically (old
// or new, never torn), but the batch makes all new contents durable with
// one file-system sync and the folder with one fsync, instead of two fsyncs
// per file. Temporaries left by an earlier batch that was cut off are
// removed before anything is written. When a note's id cannot name a file,
// the notes to write go newest first and the batch stops at that note (the
// newer ones written). Stops at the first failure and removes its own
// temporaries; files replaced before it stay replaced. Errors:
// `store_locked`, `storage_error` (reading the notes; nothing written), and
// those of export_note_markdown.
[[nodiscard]] Result<void> refresh_note_files(WorkspaceStore& store);

}  // namespace tesmora::workspace
