// Switching a room's laptop compute on or off ("room/provider").
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::workspace::rooms {

// Under the store lock: the room named by data "room_id" must exist and data
// "enabled" must be a JSON boolean; compute can never be switched on in the
// room of "tavrimeno-sync" (switching off is always accepted). Answers
// {"enabled": the value given}. Errors: `store_locked`, `invalid_room`,
// `storage_error`, `invalid_input`, `compute_disabled`; on error nothing
// changed.
[[nodiscard]] Result<nlohmann::json> set_room_compute(Workspace& workspace, const nlohmann::json& data);

}  // namespace tesmora::workspace::rooms
