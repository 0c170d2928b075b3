// The rooms and messages in the workspace database. Every function runs on a
// connection whose store lock the caller holds, inside the caller's
// transaction when it has one; none takes a lock or opens a transaction.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "workspace/rooms/room.hpp"

namespace tesmora::sqlite {
class Database;
class Statement;
}

namespace tesmora::workspace::rooms {

// The room with exactly this id. Errors: `invalid_room` (no such room),
// `storage_error`.
[[nodiscard]] Result<Room> load_room(sqlite::Database& db, std::string_view room_id);

// Every room, oldest first. Error: `storage_error`.
[[nodiscard]] Result<std::vector<Room>> list_rooms(sqlite::Database& db);

// The message in the current row of `row`, whose columns are, in order,
// sequence, id, sender_id, sender_name, kind, body, created_at of
// `room_messages`; its room is `room_id`. Error: `storage_error` when a
// column is missing or of another type.
[[nodiscard]] Result<RoomMessage> room_message_from_row(const sqlite::Statement& row, std::string_view room_id);

// Posts a message with a new id and the current time and answers it with its
// sequence. Validates nothing: callers check the room, the sender and the
// body (a room id naming no room fails the foreign key). Errors:
// `random_unavailable`, `storage_error`.
[[nodiscard]] Result<RoomMessage> append_room_message(sqlite::Database& db, std::string_view room_id,
                                                      std::string_view sender_id,
                                                      std::string_view sender_name, std::string_view kind,
                                                      std::string_view body);

}  // namespace tesmora::workspace::rooms
