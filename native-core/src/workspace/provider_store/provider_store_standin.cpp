// Stand-in until the store actions are built: every request answers
// `unavailable`.
#include "workspace/provider_store/provider_store_requests.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_provider_store_request(const std::shared_ptr<Workspace>&,
                                                     std::string_view, const RequestData&) {
  return fail(feature_unavailable("The Vexo store"));
}

}  // namespace tesmora::workspace
