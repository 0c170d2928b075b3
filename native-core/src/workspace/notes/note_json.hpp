// The JSON forms of a `Note`:
//   - the value answered to the page (members in the value's ascending key
//     order: archived, body, id, label, revision, space_id, title, updated_at);
//   - the compact text kept in `versions` snapshots and stored device-write
//     results, members in declaration order:
//       {"id":…,"space_id":…,"title":…,"body":…,"label":…,"revision":N,"updated_at":…,"archived":N}
//   - the strict reader of that text.
// revision and archived are JSON integers in every form.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

struct Note;

nlohmann::json note_to_value(const Note& note);
// The same value, built from the note's own texts instead of copies (a
// search answers thousands of notes).
nlohmann::json note_to_value(Note&& note);

// Appends the compact text of note_to_value(note) (json::to_compact_json),
// written from the note without building the value.
void append_note_value_text(std::string& out, const Note& note);

// The compact text form.
std::string note_json_text(const Note& note);

// Reads the text form back. Accepted: an object in which id, space_id,
// title, body, revision and updated_at are required, label (default "") and
// archived (default 0) optional, other members skipped; or an array of the
// values in declaration order, archived may be left off its end. revision
// and archived must be integers within the signed 64-bit range.
// Error: `invalid_data` (duplicate members, wrong kinds, missing members,
// text that is not one JSON document).
[[nodiscard]] Result<Note> read_note_json(std::string_view text);

}  // namespace tesmora::workspace
