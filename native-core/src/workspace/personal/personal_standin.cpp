// Stand-in until the personal workspace paths are built.
#include "workspace/personal/personal_handlers.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_personal_request(const std::shared_ptr<Workspace>&,
                                               const NormalisedRequest&) {
  return fail(feature_unavailable("The personal workspace"));
}

}  // namespace tesmora::workspace
