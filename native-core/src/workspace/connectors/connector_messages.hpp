// The user-facing sentences the connector operations share, each made from
// the connector's built-in description: its title ("Pohoda connector"), its
// product name ("Pohoda Varnex") or its busy phrase ("asking Pohoda").
// Couldn't-download is download_failed_error (package_errors.hpp).
#pragma once

#include <string>
#include <string_view>

namespace tesmora::workspace {

struct BuiltinConnector;

std::string older_install_message(const BuiltinConnector& entry);
std::string still_starting_message(const BuiltinConnector& entry);
std::string not_running_message(const BuiltinConnector& entry);
std::string did_not_start_message(const BuiltinConnector& entry);
std::string did_not_stop_message(const BuiltinConnector& entry);
// `action` as the user asked it, for example "installing".
std::string connector_busy_state_message(const BuiltinConnector& entry, std::string_view action);
std::string waiting_for_connector_message(const BuiltinConnector& entry);
std::string unstable_message(const BuiltinConnector& entry);

}  // namespace tesmora::workspace
