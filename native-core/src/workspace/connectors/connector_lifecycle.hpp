// Making, configuring and stopping the handles of the built-in connectors:
// what the program start and its connector shutdown mode do with them. Any
// thread may call these; errors are values.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "workspace/connectors/connector.hpp"

namespace tesmora::workspace {

// A new handle of the built-in connector `entry` living at `paths`. Error:
// `connector_policy` when a folder is not a private local folder or the
// handle's clients cannot be built.
[[nodiscard]] Result<std::shared_ptr<Connector>> create_connector(const BuiltinConnector& entry,
                                                                  ConnectorPaths paths);

// Applies the text of connectors.json (at most 16384 bytes, schema 1, with a
// listing of the connector's id) to `connector`.
[[nodiscard]] Result<void> apply_connector_policy(Connector& connector, std::string_view policy_text);

// Stops every connector of `connectors` at the same time (drain, wait until
// it is safe to stop, quit) and returns when all have finished. Each stop's
// outcome is dropped.
void shutdown_connectors(const std::vector<std::shared_ptr<Connector>>& connectors);

}  // namespace tesmora::workspace
