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

// As export_note_markdown, but leaves a file that already holds exactly the
// note's content untouched (no write, no sync): the store opening refreshes
// every note this way, so a restart costs one read per unchanged note instead
// of a synced write. Same errors.
[[nodiscard]] Result<void> refresh_note_markdown(const WorkspaceStore& store, const Note& note);

}  // namespace tesmora::workspace
