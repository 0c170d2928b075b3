// What a writer sends to save a note: the page's note save, and a phone's
// write straight to the device interface or through the relay. Each of
// them reads the request data into a NoteInput once, where it arrives, and
// passes it down typed.
//
// Reading never fails, as writers have always been answered: a member that
// is absent or of another kind takes its default, data that is not an
// object takes every default, and members of other names are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "json/or_absent.hpp"

namespace tesmora::workspace {

// The archived member of a save: set only by true or the integer 1; "1",
// 1.0 and every other value leave it clear.
struct ArchivedFlag {
  bool set = false;
};

struct NoteInput {
  json::OrAbsent<std::string> id;         // a text: the note to change; otherwise a new note
  json::OrAbsent<std::int64_t> revision;  // a JSON integer within the signed 64-bit range
  json::OrAbsent<std::string> space_id;   // a save without one goes to "personal"
  json::OrAbsent<std::string> title;      // absent: empty
  json::OrAbsent<std::string> body;       // absent: empty
  json::OrAbsent<std::string> label;      // absent: empty
  ArchivedFlag archived;
};

// The note save that the request data `data` describes (see above).
[[nodiscard]] NoteInput read_note_input(const nlohmann::json& data);

// A view of the text `member` holds, or `fallback` when it holds none. The
// view refers into `member`.
[[nodiscard]] inline std::string_view text_or(const json::OrAbsent<std::string>& member,
                                              std::string_view fallback) {
  return member ? std::string_view(*member) : fallback;
}

}  // namespace tesmora::workspace
