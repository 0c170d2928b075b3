// The owner of the personal workspace and local-model short paths (the
// phone connection paths are devices/phone_requests.hpp's).
#pragma once

#include <memory>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

[[nodiscard]] Result<nlohmann::json> handle_personal_request(
    const std::shared_ptr<Workspace>& workspace, const NormalisedRequest& request);

}  // namespace tesmora::workspace
