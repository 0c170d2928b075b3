// The connector requests that the one-sync-connector rule guards: only one
// of the two sync connectors may hold a saved key at a time. Installing one
// with a saved setup, or an action that would start it syncing, first asks
// the other for its state under the workspace's one-sync lock and is
// refused while the other holds a key (or its state cannot be read).
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

// "connectors/<id>/<action>", `rest` being "<id>/<action>".
[[nodiscard]] Result<nlohmann::json> connector_path_request(Workspace& ws, std::string_view rest,
                                                            const RequestData& data);

// "<built-in package>/<action>" for the built-in connector `entry`.
[[nodiscard]] Result<nlohmann::json> builtin_connector_path_request(Workspace& ws, const BuiltinConnector& entry,
                                                                    std::string_view action,
                                                                    const RequestData& data);

}  // namespace tesmora::workspace
