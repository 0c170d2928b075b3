/*
 * Forwards both lookups to sync_room.cpp, each with its own hold of the store lock; nothing is
 * cached between calls.
 */
#include "workspace/sync_room/sync_room_scope.hpp"

namespace tesmora::workspace {

Result<std::string> find_sync_room(const Workspace& workspace) { return sync_room_id(workspace); }

Result<SyncRoomContext> read_sync_room_scope(const Workspace& workspace, const tavrimeno::AccountContext& account) {
  return load_sync_room_context(workspace, account);
}

}  // namespace tesmora::workspace
