// Pairing a phone (or another computer) with a workspace: the one-time
// invitation, the pending requests the user answers on the laptop, the
// phone's pair and poll requests, and the bearer device key.
//
// Only digests are kept: the invite token and the device key are handed out
// or sent once and stored as their sha256_hex. Invitations and pending
// requests live in memory (DeviceServerState) and end with the interface.
//
// Locks: running server before invite (create_pairing_invite), invite before
// pending (submit), pending before the store (approve). pair_device and
// pairing_status authenticate under the store lock and release it before
// they take the pending lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class DeviceServerState;
class Workspace;
class WorkspaceStore;
struct HttpRequest;
struct PairingRequest;

// Opened invitations lapse after this many seconds; so do pending requests.
inline constexpr std::uint64_t kPairingSeconds = 300;

// A new open invitation (replacing any earlier one) for the relay
// configuration: {"expires", "token"}. Error: `random_unavailable`.
[[nodiscard]] Result<nlohmann::json> issue_pairing_token(DeviceServerState& state);

// POST /api/device/pair: an already paired key with its own request id is
// answered approved; anything else is a new or repeated pending request.
[[nodiscard]] Result<nlohmann::json> pair_device(Workspace& workspace, const nlohmann::json& body);

// POST /api/device/poll: {"device", "status":"approved"} once the key is
// paired under `request_id`, {"status":"pending"} while its request is open.
[[nodiscard]] Result<nlohmann::json> pairing_status(Workspace& workspace, std::string_view request_id,
                                                    std::string_view device_key);

// Writes the paired device's two rows in one transaction: on any failure
// neither row exists. Errors: `store_locked`, `storage_error`, `invalid_data`.
[[nodiscard]] Result<void> insert_paired_device(WorkspaceStore& store, const PairingRequest& request,
                                                const std::vector<std::string>& spaces);

// The device key of "Authorization: Bearer <64 bytes>" (the first such
// header, visible ASCII, this letter case, one space). Error:
// `unauthorized` "Associa prima il dispositivo.".
[[nodiscard]] Result<std::string> bearer_device_key(const HttpRequest& request);

}  // namespace tesmora::workspace
