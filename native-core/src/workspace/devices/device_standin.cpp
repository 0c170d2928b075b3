// Stand-in until the relay and the phone-side POHODA room settings are
// built: the relay answers as one without channels; what only a configured
// relay could do answers `unavailable`.
#include <nlohmann/json.hpp>

#include "workspace/devices/device_requests.hpp"
#include "workspace/devices/relay.hpp"
#include "workspace/unavailable.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_pohoda_mobile_request(const std::shared_ptr<Workspace>&,
                                                    const NormalisedRequest&) {
  return fail(feature_unavailable("Phone connections"));
}

Result<void> ensure_relay_running(const std::shared_ptr<Workspace>&) { return {}; }

Result<nlohmann::json> relay_status(Workspace&) {
  return nlohmann::json{
      {"channels", nlohmann::json::array()}, {"connected", false}, {"message", ""}, {"running", false}};
}

Result<nlohmann::json> configure_relay_channel(const std::shared_ptr<Workspace>&, const nlohmann::json&) {
  return fail(feature_unavailable("The encrypted relay"));
}

}  // namespace tesmora::workspace
