// One note of a workspace, as stored in the `notes` table (same columns,
// same order).
#pragma once

#include <cstdint>
#include <string>

namespace tesmora::workspace {

struct Note {
  std::string id;        // 64 lowercase hexadecimal digits for every note created here; never changes
  std::string space_id;  // an existing space
  std::string title;     // trimmed, 1 to 300 characters
  std::string body;      // as received, at most 100,000 characters
  std::string label;     // trimmed, at most 80 characters, may be empty
  std::int64_t revision = 1;  // 1 when created, +1 on every save
  std::string updated_at;     // now_rfc3339() of the last save
  std::int64_t archived = 0;  // 0 or 1, an integer in every JSON form

  bool operator==(const Note&) const = default;
};

}  // namespace tesmora::workspace
