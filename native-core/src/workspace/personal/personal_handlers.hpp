// The owners of the short paths: the personal workspace and local-model
// paths, and the phone connection paths.
#pragma once

#include <memory>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

[[nodiscard]] Result<nlohmann::json> handle_personal_request(
    const std::shared_ptr<Workspace>& workspace, const NormalisedRequest& request);
[[nodiscard]] Result<nlohmann::json> handle_phone_request(const std::shared_ptr<Workspace>& workspace,
                                                          const NormalisedRequest& request);

}  // namespace tesmora::workspace
