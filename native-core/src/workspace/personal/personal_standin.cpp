// Stand-in until the personal workspace paths and the phone connection paths
// are built.
#include "workspace/personal/personal_handlers.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_personal_request(const std::shared_ptr<Workspace>&,
                                               const NormalisedRequest&) {
  return fail(feature_unavailable("The personal workspace"));
}

Result<nlohmann::json> handle_phone_request(const std::shared_ptr<Workspace>&, const NormalisedRequest&) {
  return fail(feature_unavailable("Phone connections"));
}

}  // namespace tesmora::workspace
