// Stand-in until the provider store is built: every request answers
// `unavailable`, and no Vexo counts as installed.
#include "workspace/provider_store/provider_store_requests.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_provider_store_request(const std::shared_ptr<Workspace>&,
                                                     std::string_view, const RequestData&) {
  return fail(feature_unavailable("The Vexo store"));
}

Result<InnerRequest> handle_provider_window_request(Workspace&, const nlohmann::json&) {
  return fail(feature_unavailable("The Vexo store"));
}

Result<InnerRequest> handle_provider_bridge_request(Workspace&, const nlohmann::json&) {
  return fail(feature_unavailable("The Vexo store"));
}

bool provider_installed(const std::filesystem::path&, std::string_view) { return false; }

}  // namespace tesmora::workspace
