// The small key-value store of a Vexo room's workspace: room settings kept as
// compact JSON texts in its own database ("room/storage/get", "/set").
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// Reads (any `path` not ending in "/set") or writes the setting named by the
// data member "key". Errors: `invalid_key` (not a room workspace, or a key
// that is not 1 to 100 bytes of ASCII letters, digits, ".", "_", "-"),
// `invalid_setting` (a write without "value"), `too_large` (a value over
// 131,072 bytes, or the room over 1,048,576 bytes in all), `store_locked`,
// `storage_error`. Nothing is written when a check fails.
[[nodiscard]] Result<nlohmann::json> provider_room_setting(Workspace& workspace, std::string_view path,
                                                           const nlohmann::json& data);

}  // namespace tesmora::workspace
