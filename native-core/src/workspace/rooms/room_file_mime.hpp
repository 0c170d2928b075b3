// The media type of a room file, derived from its name only.
#pragma once

#include <string_view>

namespace tesmora::workspace::rooms {

// The type for the text after the name's last "." (the whole name when it
// has none), ASCII letters compared in lower case; "application/octet-stream"
// for anything not in the table, an empty extension included.
std::string_view room_file_mime(std::string_view name);

}  // namespace tesmora::workspace::rooms
