// What the dispatcher asks of the Vexo provider store: its own requests, the
// provider-window bridge, and whether a Vexo is still installed.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;
struct InnerRequest;  // workspace/store/inner_request.hpp

// Requests whose path begins "provider-store/" (the whole path is passed).
[[nodiscard]] Result<nlohmann::json> handle_provider_store_request(
    const std::shared_ptr<Workspace>& workspace, std::string_view path, const RequestData& data);

// Checks a provider window's "modules/tavrimeno/bridge" request and gives the
// inner request to dispatch.
[[nodiscard]] Result<InnerRequest> handle_provider_window_request(Workspace& workspace,
                                                                  const nlohmann::json& data);

// Checks a provider page's "provider-store/bridge" request (`data` null when
// absent) and gives the inner request to run; never a bridge path.
[[nodiscard]] Result<InnerRequest> handle_provider_bridge_request(Workspace& workspace,
                                                                  const nlohmann::json& data);


}  // namespace tesmora::workspace
