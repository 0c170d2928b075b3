// What the dispatcher asks of devices and the relay: the phone-side POHODA
// room settings under "pohoda/mobile/".
#pragma once

#include <memory>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

[[nodiscard]] Result<nlohmann::json> handle_pohoda_mobile_request(
    const std::shared_ptr<Workspace>& workspace, const NormalisedRequest& request);

}  // namespace tesmora::workspace
