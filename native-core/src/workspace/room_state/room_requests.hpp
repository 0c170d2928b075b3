// What the dispatcher asks of rooms: the room actions.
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

}  // namespace tesmora::workspace
