// Stand-in until connector processes and packages are built.
#include "workspace/connectors/connector.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

// Gives the same error for every action and leaves the connector alone. The signature matches the
// definition in connector_requests.cpp, so one program can link only one of the two.
Result<nlohmann::json> handle_connector_request(const std::shared_ptr<Connector>&, std::string_view,
                                                const nlohmann::json&, const std::filesystem::path&) {
  return fail(feature_unavailable("Connectors"));
}

// Fails alike, without reading the request.
Result<nlohmann::json> handle_vexo_connector_request(const RequestData&, std::string_view,
                                                     const std::shared_ptr<Connector>&) {
  return fail(feature_unavailable("Connectors"));
}

}  // namespace tesmora::workspace
