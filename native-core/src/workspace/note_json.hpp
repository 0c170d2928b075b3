// The JSON forms of a `Note`:
//   - the value answered to the page (members in the value's ascending key
//     order: archived, body, id, label, revision, space_id, title, updated_at);
//   - the compact text kept in `versions` snapshots and stored device-write
//     results, members in declaration order:
//       {"id":…,"space_id":…,"title":…,"body":…,"label":…,"revision":N,"updated_at":…,"archived":N}
//   - the reader of that text.
// revision and archived are JSON integers in every form.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

struct Note;

nlohmann::json note_to_value(const Note& note);

// The compact text form. Error: `invalid_data` when a text is not UTF-8.
[[nodiscard]] Result<std::string> note_json_text(const Note& note);

}  // namespace tesmora::workspace
