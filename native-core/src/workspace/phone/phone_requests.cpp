/*
 * Answers the phone connection paths by passing each to the relay, the device interface or the
 * list of paired devices, and turns calls that give no answer of their own into a small JSON
 * confirmation. It holds no state; what lasts is reached through the workspace.
 */
#include "workspace/phone/phone_requests.hpp"

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/phone/phone_errors.hpp"
#include "workspace/relay/relay.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

std::uint64_t requested_device_port(const nlohmann::json& data) {
  const nlohmann::json* it = find_json_member(data, "port");
  if (it == nullptr) return kDefaultDevicePort;
  // The JSON parser stores integers without a minus sign as unsigned, so a port read from text,
  // such as 8080, is returned here. The signed branch below serves values set from signed integers
  // in code.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The sign is tested before the cast, which would otherwise turn -1 into 18446744073709551615.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return kDefaultDevicePort;
}

// The short-path table lets each path through only with its own presence of
// data, so no branch here checks it again; paths that take data read
// nothing from it unless named.
Result<nlohmann::json> handle_phone_request(const std::shared_ptr<Workspace>& workspace,
                                            const NormalisedRequest& request) {
  const std::string_view path = request.path;
  const nlohmann::json& data = request.data;
  if (path == "mesh") return nlohmann::json{{"available", false}, {"message", mesh_notice()}};
  if (path == "mesh/pair" || path == "mesh/send") return fail(mesh_unavailable());
  if (path == "relay/status") {
    // A failed start is returned in place of a status, whereas personal_state ignores the same
    // failure so that its screen still loads.
    if (auto started = ensure_relay_running(workspace); !started) return fail(started.error());
    return relay_status(*workspace);
  }
  if (path == "relay/configure") return configure_relay_channel(workspace, data);
  if (path == "devices") return device_server_status(*workspace);
  if (path == "devices/start") {
    return start_device_server(workspace, json_str(data, "address"), requested_device_port(data));
  }
  if (path == "devices/stop") {
    stop_device_server(*workspace);
    return nlohmann::json{{"stopped", true}};
  }
  if (path == "devices/invite") return create_pairing_invite(*workspace);
  if (path == "devices/approve") {
    // The spaces are passed on as JSON, null when the member is missing; their form is not checked
    // in this function.
    return approve_pairing_request(*workspace, json_str(data, "request_id"), member_or_null(data, "spaces"));
  }
  if (path == "devices/reject") {
    reject_pairing_request(*workspace, json_str(data, "request_id"));
    return nlohmann::json{{"rejected", true}};
  }
  if (path == "devices/revoke") {
    // Unlike stopping and rejecting, revoking reports failure, so the confirmation is sent only
    // after it has succeeded.
    if (auto revoked = revoke_device(workspace->store(), json_str(data, "device_id")); !revoked) {
      return fail(revoked.error());
    }
    return nlohmann::json{{"revoked", true}};
  }
  // Reached when the short-path table gives a path to the phone owner but no branch above takes
  // it, so the two have to be changed together.
  return fail(invalid_action());
}

}  // namespace tesmora::workspace
