/*
 * Works out who is acting in a room. Without a key it is the laptop, with no device lookup; with
 * one, the device is authenticated and its spaces are searched for the room's space. The caller
 * supplies the refusal, so message operations and room files share the check but word it
 * differently.
 */
#include "workspace/rooms/room_sender.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/rooms/room_errors.hpp"
#include "workspace/rooms/room_store.hpp"

namespace tesmora::workspace::rooms {

Result<RoomSender> sender_in_room(sqlite::Database& db, const Room& room, DeviceKey key,
                                  const Error& outside_room) {
  if (!key) return laptop_sender();
  auto device = authenticate_device(db, *key);
  if (!device) return fail(device.error());
  // value() throws on anything but an object, hence the test first; a null result then ends in the
  // refusal below.
  const auto spaces = device->is_object() ? device->value("spaces", nlohmann::json()) : nlohmann::json();
  const nlohmann::json space(room.space_id);
  if (!spaces.is_array() || std::find(spaces.begin(), spaces.end(), space) == spaces.end()) {
    return fail(outside_room);
  }
  return RoomSender{std::string(json_str(*device, "id")), std::string(json_str(*device, "name"))};
}

Result<RoomSender> resolve_room_sender(sqlite::Database& db, std::string_view room_id, DeviceKey key) {
  auto room = load_room(db, room_id);
  if (!room) return fail(room.error());
  return sender_in_room(db, *room, key, device_not_in_room());
}

}  // namespace tesmora::workspace::rooms
