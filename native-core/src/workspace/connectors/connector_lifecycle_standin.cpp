// Stand-in until connector processes and packages are built: a handle is
// made without checking its folders, no policy can be applied, and since no
// connector process can have been started there is nothing to stop.
#include "workspace/connectors/connector_lifecycle.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<std::shared_ptr<Connector>> create_connector(const BuiltinConnector& entry, ConnectorPaths paths) {
  return std::make_shared<Connector>(entry, std::move(paths));
}

Result<void> apply_connector_policy(Connector&, std::string_view) {
  return fail(feature_unavailable("Connector policies"));
}

void shutdown_connectors(const std::vector<std::shared_ptr<Connector>>&) {}

}  // namespace tesmora::workspace
