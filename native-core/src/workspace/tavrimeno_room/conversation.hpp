// The rule-based responder of the sync room. answer_room_message (declared
// in room_replies.hpp, called by the room send inside its transaction) reads
// a user's message and may post one answer under a connector's persona,
// built only from the room's recorded events and POHODA batches. It starts
// nothing and changes nothing but that one message.
//
// Personas:
//   connector   sender_id                 sender_name
//   "files"     "tavrimeno:files"         "Files"
//   "pohoda"    "tavrimeno:pohoda"        "Pohoda"
//   "money_s3"  "tavrimeno:money_s3"      "Money S3"
//   "" (room)   "tavrimeno:diagnostics"   "Tavrimeno Vexo"
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "workspace/rooms/room_replies.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace {

// "Files", "Pohoda" or "Money S3" for exactly "files", "pohoda" or
// "money_s3"; "Tavrimeno Vexo" for every other text, the empty one included.
std::string_view persona_name(std::string_view connector);

// Appends `text` as a "message" of the persona of `connector` (the whole
// room's persona for the empty text). Runs on the caller's connection and
// transaction. Errors: those of append_room_message.
[[nodiscard]] Result<void> post_persona_message(sqlite::Database& db, std::string_view room_id,
                                                std::string_view connector, std::string_view text);

}  // namespace tesmora::workspace
