/*
 * Changes whether a room may use compute, in one pass under the store lock. The room is loaded
 * before the flag is read, so an unknown room is reported even when the flag is also bad, and the
 * switch is set only after the last check.
 */
#include "workspace/rooms/room_provider.hpp"

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/rooms/room_compute.hpp"
#include "workspace/rooms/room_errors.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace::rooms {

Result<nlohmann::json> set_room_compute(Workspace& workspace, const nlohmann::json& data) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto room = load_room(lock->connection(), json_str(data, "room_id"));
  if (!room) return fail(room.error());
  const nlohmann::json* enabled = find_json_member(data, "enabled");
  if (enabled == nullptr || !enabled->is_boolean()) return fail(invalid_compute_choice());
  const bool on = enabled->get<bool>();
  // Only switching on is refused here, so false for the sync room passes through to set_enabled.
  if (on && room->space_id == kSyncSpaceId) return fail(sync_room_compute_disabled());
  workspace.room_compute().set_enabled(room->id, on);
  return nlohmann::json{{"enabled", on}};
}

}  // namespace tesmora::workspace::rooms
