// The two request paths of the assistant that reach outside services on
// the user's behalf: "assistant/connection" (save a verified connection of
// a service of the space) and "assistant/read" (read one of them). The
// request router calls them once the space is known to exist and the
// request carries data, and answers with their reply unchanged.
//
// Any worker thread may call them; they take the credentials lock
// themselves.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace::assistant {
class Assistant;
}

namespace tesmora::workspace::assistant::extensions {

// "assistant/connection" for the space `space_id`.
[[nodiscard]] Result<nlohmann::json> connect_extension_service(Assistant& assistant, std::string_view space_id,
                                                               const nlohmann::json& data);

// "assistant/read" for the space `space_id`.
[[nodiscard]] Result<nlohmann::json> run_connector_tool(Assistant& assistant, std::string_view space_id,
                                                        const nlohmann::json& data);

}  // namespace tesmora::workspace::assistant::extensions
