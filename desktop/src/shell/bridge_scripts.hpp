// The two user scripts of the command bridge, injected into the top frame
// of every bridged window before the page's own scripts run.
#pragma once

#include <string_view>

namespace tesmora::shell {

// The name of the script world the bridge's message handler lives in.
inline constexpr std::string_view kBridgeWorld = "tesmora-bridge";
// The name of the script-message handler in that world.
inline constexpr std::string_view kBridgeHandler = "tesmora";

// Runs in kBridgeWorld: the only script that can post to the handler. It
// relays requests from the page world and hands replies and events back.
std::string_view bridge_world_script();

// Runs in the page world: defines the global `tesmoraShell` with invoke,
// listen and version.
std::string_view page_world_script();

// Script run in kBridgeWorld that hands the event record `event_json`
// ({"event", "payload"}) to the page.
std::string event_dispatch_script(std::string_view event_json);

}  // namespace tesmora::shell
