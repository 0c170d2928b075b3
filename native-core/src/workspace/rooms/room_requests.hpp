// What the dispatcher asks of rooms: room actions, room views, Vexo room
// requests and the saved Vexo room records.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

// Requests under "room/" (not "room/view/").
[[nodiscard]] Result<nlohmann::json> handle_room_action(const std::shared_ptr<Workspace>& workspace,
                                                        const NormalisedRequest& request);
// Requests under "room/view/".
[[nodiscard]] Result<nlohmann::json> handle_room_view_action(
    const std::shared_ptr<Workspace>& workspace, const NormalisedRequest& request);
// Requests under "vexos/" (the raw path as received).
[[nodiscard]] Result<nlohmann::json> handle_vexo_request(const std::shared_ptr<Workspace>& workspace,
                                                         std::string_view path,
                                                         const RequestData& data);
// The saved Vexo room record with id `room_id` (already checked to be 64
// lowercase hexadecimal digits).
[[nodiscard]] Result<nlohmann::json> load_vexo_room(Workspace& workspace, std::string_view room_id);

}  // namespace tesmora::workspace
