// Stand-in until the connection and read requests of outside services are
// built: both answer that the feature is not available.
#include "workspace/assistant/extensions/extension_requests.hpp"

#include "workspace/unavailable.hpp"

namespace tesmora::workspace::assistant::extensions {

Result<nlohmann::json> connect_extension_service(Assistant&, std::string_view, const nlohmann::json&) {
  return fail(feature_unavailable("Reading outside services"));
}

Result<nlohmann::json> run_connector_tool(Assistant&, std::string_view, const nlohmann::json&) {
  return fail(feature_unavailable("Reading outside services"));
}

}  // namespace tesmora::workspace::assistant::extensions
