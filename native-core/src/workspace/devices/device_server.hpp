// The laptop's HTTPS device interface for paired phones, as the phone
// connection paths reach it: its status, start and stop, the pairing invite
// and the answers to pending pairing requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// Paired phones trust the old authority only; they must install the new
// certificate and compare its fingerprint again.
inline constexpr std::string_view kNewAuthorityNotice =
    "Il certificato locale è stato sostituito: installa di nuovo il certificato sui telefoni associati e "
    "confronta l\u2019impronta.";

struct DeviceApiState;
struct HttpRequest;
struct HttpResponse;

// {"addresses", "certificate", "certificate_notice", "devices",
// "fingerprint", "origin", "pending", "running"}; `devices` from
// list_devices; `certificate_notice` is kNewAuthorityNotice while an
// interface runs whose start had to replace the address's certificate
// authority, else null. Errors: those of list_devices.
[[nodiscard]] Result<nlohmann::json> device_server_status(Workspace& workspace);

// Opens the interface on `address` (a private IPv4 address of this
// computer) and `port`, and answers the status. Errors: `invalid_port`,
// `invalid_address` (two texts), `already_running`, those of the
// certificate set, `tls_error`, `listener_error`, `cancelled`.
[[nodiscard]] Result<nlohmann::json> start_device_server(const std::shared_ptr<Workspace>& workspace,
                                                         std::string_view address, std::uint64_t port);

// Closes the interface when it runs (the listener at once, connections after
// a grace of 2 s), clears the invite and the pending requests; never fails
// and never waits for the connections.
void stop_device_server(Workspace& workspace);

// The routes behind the security layer.
HttpResponse device_api_router(const DeviceApiState& state, HttpRequest& request);

// A one-time invite {"expires_at", "fingerprint", "qr_svg"}. Errors:
// `not_running`, `qr_error`.
[[nodiscard]] Result<nlohmann::json> create_pairing_invite(Workspace& workspace);

// Pairs the pending request `request_id` with the spaces `spaces` and
// answers {"approved", "device_id"}. Errors: `invalid_input`,
// `invalid_space`, `invalid_request`.
[[nodiscard]] Result<nlohmann::json> approve_pairing_request(Workspace& workspace, std::string_view request_id,
                                                             const nlohmann::json& spaces);

// Closes every pending request `request_id`; never fails.
void reject_pairing_request(Workspace& workspace, std::string_view request_id);

}  // namespace tesmora::workspace
