// Stand-in until devices and the relay are built. Until then no device can
// be paired, so every device token is refused.
#include "workspace/devices/device_auth.hpp"
#include "workspace/devices/device_requests.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_pohoda_mobile_request(const std::shared_ptr<Workspace>&,
                                                    const NormalisedRequest&) {
  return fail(feature_unavailable("Phone connections"));
}

Result<nlohmann::json> authenticate_device(sqlite::Database&, std::string_view) {
  return fail("unauthorized", "Dispositivo non autorizzato o revocato.");
}

}  // namespace tesmora::workspace
