/*
 * Fills fixed English sentences with fields of a BuiltinConnector through fmt::format. The
 * functions return new strings and share no state, so they need no lock. Callers add the error
 * code themselves: read_connector_session, for one, pairs "connector_starting" with the sentence
 * built here.
 */
#include "workspace/connectors/connector_messages.hpp"

#include <fmt/core.h>

#include "workspace/connectors/builtin_connectors.hpp"

namespace tesmora::workspace {

std::string older_install_message(const BuiltinConnector& entry) {
  return fmt::format("The {} on this computer belongs to an older Tesmora. Install it again from {}.", entry.title,
                     entry.name);
}

std::string still_starting_message(const BuiltinConnector& entry) {
  return fmt::format("The {} is still starting. Try again in a moment.", entry.title);
}

std::string not_running_message(const BuiltinConnector& entry) {
  return fmt::format("The {} isn\u2019t running. Tesmora is starting it again.", entry.title);
}

std::string did_not_start_message(const BuiltinConnector& entry) {
  return fmt::format("The {} didn\u2019t start.", entry.title);
}

std::string did_not_stop_message(const BuiltinConnector& entry) {
  return fmt::format("The {} didn\u2019t stop. Sign out of Windows and back in, then try again.", entry.title);
}

// The action lands right after "Try", so it must read well there: "removing the connector" gives
// "Try removing the connector again in a moment."
std::string connector_busy_state_message(const BuiltinConnector& entry, std::string_view action) {
  return fmt::format("The connector is {}. Try {} again in a moment.", entry.activity, action);
}

std::string waiting_for_connector_message(const BuiltinConnector& entry) {
  return fmt::format("Waiting until the connector is not {}.", entry.activity);
}

std::string unstable_message(const BuiltinConnector& entry) {
  return fmt::format("The {} stopped several times. Choose Manage to try again.", entry.title);
}

}  // namespace tesmora::workspace
