// What the dispatcher asks of the assistant: every request under "assistant/".
#pragma once

#include <memory>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

[[nodiscard]] Result<nlohmann::json> handle_assistant_request(
    const std::shared_ptr<Workspace>& workspace, const NormalisedRequest& request);

}  // namespace tesmora::workspace
