// Stand-in until the device interface, the relay and the phone-side POHODA
// room settings are built. The device interface answers as a server that
// never runs: stopped status, no pending pairing request, no invite; the
// relay as one without channels. What only a running server or a configured
// relay could do answers `unavailable`.
#include <nlohmann/json.hpp>

#include "workspace/devices/device_requests.hpp"
#include "workspace/devices/device_rows.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/devices/relay.hpp"
#include "workspace/unavailable.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_pohoda_mobile_request(const std::shared_ptr<Workspace>&,
                                                    const NormalisedRequest&) {
  return fail(feature_unavailable("Phone connections"));
}

Result<nlohmann::json> device_server_status(Workspace& workspace) {
  auto devices = list_devices(workspace.store());
  if (!devices) return fail(devices.error());
  return nlohmann::json{{"addresses", nlohmann::json::array()},
                        {"certificate", nullptr},
                        {"devices", std::move(*devices)},
                        {"fingerprint", nullptr},
                        {"origin", nullptr},
                        {"pending", nlohmann::json::array()},
                        {"running", false}};
}

Result<nlohmann::json> start_device_server(const std::shared_ptr<Workspace>&, std::string_view, std::uint64_t) {
  return fail(feature_unavailable("The Wi-Fi phone connection"));
}

void stop_device_server(Workspace&) {}

Result<nlohmann::json> create_pairing_invite(Workspace&) {
  return fail("not_running", "Attiva prima la connessione Wi-Fi.");
}

Result<nlohmann::json> approve_pairing_request(Workspace&, std::string_view, const nlohmann::json&) {
  return fail("invalid_request", "Richiesta scaduta o rifiutata.");
}

void reject_pairing_request(Workspace&, std::string_view) {}

Result<void> ensure_relay_running(const std::shared_ptr<Workspace>&) { return {}; }

Result<nlohmann::json> relay_status(Workspace&) {
  return nlohmann::json{
      {"channels", nlohmann::json::array()}, {"connected", false}, {"message", ""}, {"running", false}};
}

Result<nlohmann::json> configure_relay_channel(const std::shared_ptr<Workspace>&, const nlohmann::json&) {
  return fail(feature_unavailable("The encrypted relay"));
}

}  // namespace tesmora::workspace
