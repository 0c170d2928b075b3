// Stand-in until devices and the relay are built.
#include "workspace/devices/device_requests.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_pohoda_mobile_request(const std::shared_ptr<Workspace>&,
                                                    const NormalisedRequest&) {
  return fail(feature_unavailable("Phone connections"));
}

}  // namespace tesmora::workspace
