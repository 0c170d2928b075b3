// Stopping the handles of the built-in connectors: what the program's
// connector shutdown mode does with them. Any thread; errors are values.
#pragma once

#include <memory>
#include <vector>

#include "workspace/connectors/connector.hpp"

namespace tesmora::workspace {

// Stops every connector of `connectors` at the same time (drain, wait until
// it is safe to stop, quit) and returns when all have finished. Each stop's
// outcome is dropped.
void shutdown_connectors(const std::vector<std::shared_ptr<Connector>>& connectors);

}  // namespace tesmora::workspace
