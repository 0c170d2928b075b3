// Stand-in until stopping connectors is built: nothing is stopped.
#include "workspace/connectors/connector_lifecycle.hpp"

namespace tesmora::workspace {

void shutdown_connectors(const std::vector<std::shared_ptr<Connector>>&) {}

}  // namespace tesmora::workspace
