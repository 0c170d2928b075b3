// The relay exchange loop of one workspace and the handler of relayed
// requests. The loop collects the phone's sealed requests at the relay
// service, answers each one once, leaves the sealed answer at the relay and
// removes the request:
//
//   pass: for each channel of the list, in order (a channel that fails stops
//         at its first failure; the others go on):
//     fetch   GET    <url>/v1/channels/<channel>/messages
//     answer  POST   <url>/v1/channels/<channel>/messages        (the reply)
//     remove  DELETE <url>/v1/channels/<channel>/messages/<id>
//   each with "Authorization: Bearer <desktop_token>".
//
// Each reply is written to relay-responses/<channel>/<id>.json before it
// is posted and kept for the settings' reply retention (and while the relay
// still holds its id), so a request delivered again (a failed post or
// remove, a stop in between, a replay) gets the stored envelope again, byte
// for byte, and its handler runs at most once per id.
//
// After each pass `connected` and `message` of the workspace's RelayState
// tell whether any channel failed; failures are reported nowhere else.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/wakeup.hpp"

namespace tesmora::workspace {

class Workspace;
using RelayWakeup = Wakeup;

// The largest fetch answer read from the relay service (room-file chunks
// travel this way); a larger one fails its channel for that pass.
inline constexpr std::size_t kMaxRelayFetchBytes = 64u << 20;

// The status lines after a pass without and with a failed channel.
inline constexpr std::string_view kRelayConnectedLine = "Relay collegato \u00b7 contenuti cifrati tra i dispositivi";
inline constexpr std::string_view kRelayFailedLine =
    "Relay non raggiungibile o messaggio da rivedere. Le note restano conservate.";

// The task body: passes with the workspace's pause after each, holding the
// workspace strongly only during a pass. Ends when the workspace is gone,
// or (a Vexo room workspace) once its Vexo is no longer installed, then
// clearing `running` and `connected`.
void relay_loop(std::weak_ptr<Workspace> workspace, std::shared_ptr<RelayWakeup> wakeup);

// One pass over the channel list; records `connected` and `message` and
// answers whether no channel failed.
bool run_relay_pass(const std::shared_ptr<Workspace>& workspace);

// The answer to one opened phone request {"path", "key", "data"}:
//   "pair"                 pair_device with `data`
//   "poll"                 pairing_status with data's `request_id`, `key`
//   "sync", data null      device_sync_snapshot with `key`
//   "sync", other data     device_write_note -> {"note": the saved note}
//   "room/send", "room/compute", "room/snapshot", "room/file/start|put|get|
//   status|finish", "room/view/read"
//                          handle_device_room_action
//   anything else          `forbidden` "Operazione non autorizzata per il
//                          dispositivo."
// The channel proves only who holds its keys; what the phone reaches is
// decided by the device key through the operations called. Error first:
// `app_not_installed` in a room workspace whose Vexo was removed.
[[nodiscard]] Result<nlohmann::json> handle_relayed_request(const std::shared_ptr<Workspace>& workspace,
                                                            const nlohmann::json& request);

}  // namespace tesmora::workspace
