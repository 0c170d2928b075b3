// The laptop's HTTPS device interface for paired phones, as the phone
// connection paths reach it: its status, start and stop, the pairing invite
// and the answers to pending pairing requests.
//
// This build has no device interface yet. Until it comes, these answer as a
// server that never runs and so never has a pending pairing request
// (device_standin.cpp); the devices of the status are the real rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// {"addresses", "certificate", "devices", "fingerprint", "origin",
// "pending", "running"}; `devices` from list_devices. Errors: those of
// list_devices.
[[nodiscard]] Result<nlohmann::json> device_server_status(Workspace& workspace);

// Opens the interface on `address` (a private IPv4 address of this
// computer) and `port`, and answers the status.
[[nodiscard]] Result<nlohmann::json> start_device_server(const std::shared_ptr<Workspace>& workspace,
                                                         std::string_view address, std::uint64_t port);

// Closes the interface when it runs; never fails.
void stop_device_server(Workspace& workspace);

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
