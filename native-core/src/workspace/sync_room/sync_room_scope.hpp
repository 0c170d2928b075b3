// How the sync engine's workspace callers (the Tavrimeno room router, the
// background sync task) find the room that shows an account's sync: the two
// reads of the sync room, answered unchanged.
#pragma once

#include <string>

#include "core/error.hpp"
#include "tavrimeno/sync_account.hpp"
#include "workspace/sync_room/sync_room.hpp"

namespace tesmora::workspace {

// sync_room_id() of the workspace: the sync room's id, or sync_room_missing.
[[nodiscard]] Result<std::string> find_sync_room(const Workspace& workspace);

// load_sync_room_context() of the workspace for `account`: the room's id,
// company and year when it is bound to that account; its errors unchanged.
[[nodiscard]] Result<SyncRoomContext> read_sync_room_scope(const Workspace& workspace,
                                                           const tavrimeno::AccountContext& account);

}  // namespace tesmora::workspace
