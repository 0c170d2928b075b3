// The POHODA connector's actions inside a Vexo room, as the desktop stage
// asks for them.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/request.hpp"

namespace tesmora::workspace {

class Workspace;

// Runs the room action `path` (beginning "tavrimeno/pohoda/connector/") of
// the Vexo room `room_id`, whose workspace is `room`, with `data`.
[[nodiscard]] Result<nlohmann::json> handle_pohoda_connector_action(
    const std::shared_ptr<Workspace>& main, const std::shared_ptr<Workspace>& room,
    std::string_view room_id, std::string_view path, const RequestData& data);

}  // namespace tesmora::workspace
