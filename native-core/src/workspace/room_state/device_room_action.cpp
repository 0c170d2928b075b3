/*
 * Runs room actions for a paired device and builds its snapshot of rooms. File, view and message
 * actions go to their handlers with the device key, while the snapshot is put together here. One
 * lock and one transaction cover its authentication, the room list and the state of each permitted
 * room, and the commit comes only after all those states are built.
 */
#include "workspace/room_state/device_room_action.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/room_state/room_state.hpp"
#include "workspace/rooms/room.hpp"
#include "workspace/rooms/room_file_actions.hpp"
#include "workspace/rooms/room_operation.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/store/store.hpp"
#include "workspace/views/room_views.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_device_room_action(const std::shared_ptr<Workspace>& workspace,
                                                 std::string_view path, std::string_view device_key,
                                                 const nlohmann::json& data) {
  if (path.starts_with("room/file/")) {
    return rooms::handle_room_file_action(workspace->store(), path, device_key, data);
  }
  if (path == "room/snapshot") return rooms::device_room_snapshot(*workspace, device_key);
  if (path == "room/view/read") return views::read_room_view(workspace->store(), data, device_key);
  return rooms::prepare_room_operation(*workspace, path, device_key, data);
}

}  // namespace tesmora::workspace

namespace tesmora::workspace::rooms {

// A `spaces` that is not an array, or a room without "space_id", gives false. With spaces
// ["a","b"], a room in "b" passes and one in "c" does not.
bool room_space_allowed(const nlohmann::json& spaces, const nlohmann::json& room) {
  if (!spaces.is_array()) return false;
  const nlohmann::json* space = find_json_member(room, "space_id");
  return space != nullptr && std::find(spaces.begin(), spaces.end(), *space) != spaces.end();
}

Result<nlohmann::json> device_room_snapshot(Workspace& workspace, std::string_view device_key) {
  // Declared before `tx`, so on return `tx` is destroyed first and its rollback still runs under
  // the store lock.
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  // Every early return drops `tx` uncommitted, which rolls back the visit
  // that authentication wrote.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::deferred);
  if (!tx) return fail(tx.error());

  auto device = authenticate_device(db, device_key);
  if (!device) return fail(device.error());
  const nlohmann::json& spaces = (*device)["spaces"];
  // Only the check counts here; the ids are not used. Without it a malformed list would simply
  // match fewer rooms and pass for a valid, shorter answer.
  if (auto ids = device_space_ids(spaces); !ids) return fail(ids.error());

  auto rooms = list_rooms(db);
  if (!rooms) return fail(rooms.error());
  auto states = nlohmann::json::array();
  for (const auto& room : *rooms) {
    auto value = room_to_json(room);
    // Tested before build_room_state, so no messages, files or views are read for rooms outside
    // the device's spaces.
    if (!room_space_allowed(spaces, value)) continue;
    auto state = build_room_state(workspace, db, value, /*hide_unshared_events=*/true);
    if (!state) return fail(state.error());
    states.push_back(std::move(*state));
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return nlohmann::json{{"rooms", std::move(states)}};
}

}  // namespace tesmora::workspace::rooms
