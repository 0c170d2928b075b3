// Room actions on behalf of a paired phone (the device interface and the
// encrypted relay reach rooms through this).
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// Runs the room action `path` ("room/send", "room/compute", "room/snapshot",
// "room/file/...", "room/view/read") as the device with `device_key`, with
// `data`, and answers its value.
[[nodiscard]] Result<nlohmann::json> handle_device_room_action(const std::shared_ptr<Workspace>& workspace,
                                                               std::string_view path, std::string_view device_key,
                                                               const nlohmann::json& data);

}  // namespace tesmora::workspace
