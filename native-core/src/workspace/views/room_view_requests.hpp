// What the dispatcher asks of the room views.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

// Requests under "room/view/".
[[nodiscard]] Result<nlohmann::json> handle_room_view_action(
    const std::shared_ptr<Workspace>& workspace, const NormalisedRequest& request);

}  // namespace tesmora::workspace
