// Who acts in a room operation: the laptop when no device key comes with the
// request, else the paired device holding the key, which must have been
// given the room's space. Runs on a connection whose store lock the caller
// holds, inside the caller's transaction (authenticating a device records its
// last-seen time there).
#pragma once

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "workspace/rooms/room.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace::rooms {

// The device key of a request: none for the laptop.
using DeviceKey = std::optional<std::string_view>;

// The sender acting in `room`. Errors: `unauthorized` (a key of no device,
// or of a revoked one), `invalid_data`, `storage_error`, and `outside_room`
// when the device's spaces (a JSON array) do not hold the room's space.
[[nodiscard]] Result<RoomSender> sender_in_room(sqlite::Database& db, const Room& room, DeviceKey key,
                                                const Error& outside_room);

// The room with id `room_id` must exist; then sender_in_room with the room
// files' refusal ("This device cannot access this Room."). Errors:
// `invalid_room` and those of sender_in_room.
[[nodiscard]] Result<RoomSender> resolve_room_sender(sqlite::Database& db, std::string_view room_id,
                                                     DeviceKey key);

}  // namespace tesmora::workspace::rooms
