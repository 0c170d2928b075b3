// What the desktop stage asks of Vexo rooms: whether a room may run a
// request, and the room's own workspace, opened once and then cached.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

// Passes when the saved Vexo room `room` (its record) may run the request
// `path` with `data`; only reads its arguments. Error: `forbidden`.
[[nodiscard]] Result<void> check_vexo_room_action(const nlohmann::json& room, std::string_view path,
                                                  const RequestData& data);

// The workspace of the saved Vexo room `room_id` of `main`. Errors:
// `room_missing`, `invalid_data`, the store's errors.
[[nodiscard]] Result<std::shared_ptr<Workspace>> open_vexo_room_workspace(
    const std::shared_ptr<Workspace>& main, std::string_view room_id);

}  // namespace tesmora::workspace
