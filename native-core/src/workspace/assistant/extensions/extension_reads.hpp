// The bounded reads of the extension services (Plane, Umami, Superset) of a
// space, behind "assistant/read". Any worker thread may call it.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace::assistant {
class Assistant;
}

namespace tesmora::workspace::assistant::extensions {

// The read the data asks of the space's saved connection.
[[nodiscard]] Result<nlohmann::json> read_extension_service(Assistant& assistant, std::string_view space_id,
                                                            const nlohmann::json& data);

}  // namespace tesmora::workspace::assistant::extensions
