// The room state of a space and room creation, which the room router hands
// "room/state" and "room/create" to.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::workspace::rooms {

// The overview of the room of `space_id` ("room/state").
[[nodiscard]] Result<nlohmann::json> read_room_overview(Workspace& workspace, std::string_view space_id);

// Creates the room of `space_id` named by data "name" ("room/create").
[[nodiscard]] Result<nlohmann::json> create_room(Workspace& workspace, std::string_view space_id,
                                                 const nlohmann::json& data);

}  // namespace tesmora::workspace::rooms
