// Stand-in until the POHODA connector's room actions are built.
#include "workspace/connectors/pohoda_connector_actions.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

// Gives every call the same feature-unavailable error. The parameters are unnamed because none is
// read, so neither workspace is touched and the outcome does not depend on the path or the data.
Result<nlohmann::json> handle_pohoda_connector_action(const std::shared_ptr<Workspace>&,
                                                      const std::shared_ptr<Workspace>&,
                                                      std::string_view, std::string_view,
                                                      const RequestData&) {
  return fail(feature_unavailable("The Pohoda connector's room actions"));
}

}  // namespace tesmora::workspace
