// Stand-in until the phone-side POHODA room settings are built: they answer
// `unavailable`.
#include <nlohmann/json.hpp>

#include "workspace/devices/device_requests.hpp"
#include "workspace/unavailable.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_pohoda_mobile_request(const std::shared_ptr<Workspace>&,
                                                    const NormalisedRequest&) {
  return fail(feature_unavailable("Phone connections"));
}

}  // namespace tesmora::workspace
