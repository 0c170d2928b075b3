// The exact short paths of the personal workspace ("state", "notes",
// "spaces", the local-model lab) and of the phone connection ("devices",
// "relay/...", "mesh"). The dispatcher has matched the path and the presence
// of data; `request.path` names the operation.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

// True when `path` with (`has_data`) or without data is one of the exact
// short paths.
bool is_short_path(std::string_view path, bool has_data);

[[nodiscard]] Result<nlohmann::json> handle_short_path(const std::shared_ptr<Workspace>& workspace,
                                                       const NormalisedRequest& request);

}  // namespace tesmora::workspace
