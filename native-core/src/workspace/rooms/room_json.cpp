/*
 * Turns rooms and room messages into the JSON objects that replies carry. Both functions only copy
 * fields, and the message form is what message operations store and later replay, so a changed
 * member name also separates new replies from stored ones.
 */
#include <nlohmann/json.hpp>

#include "workspace/rooms/room.hpp"

namespace tesmora::workspace::rooms {

nlohmann::json room_to_json(const Room& room) {
  return nlohmann::json{{"id", room.id}, {"name", room.name}, {"space_id", room.space_id}};
}

nlohmann::json room_message_to_json(const RoomMessage& message) {
  return nlohmann::json{{"body", message.body},
                        {"created_at", message.created_at},
                        {"id", message.id},
                        {"kind", message.kind},
                        {"room_id", message.room_id},
                        {"sender_id", message.sender_id},
                        {"sender_name", message.sender_name},
                        {"sequence", message.sequence}};
}

}  // namespace tesmora::workspace::rooms
