/*
 * Builds the workspace's fixed refusals as Error values from a stable code and a message; three
 * connector refusals share one code, so only their messages tell them apart.
 */
#include "workspace/workspace_errors.hpp"

#include <string>

namespace tesmora::workspace {

Error settings_unavailable_here() {
  return Error::make("settings_unavailable", "Tesmora's settings are changed in Tesmora itself.");
}

Error invalid_request_path() { return Error::make("invalid_path", "Operazione non valida."); }

Error workspace_vexo_removed() {
  return Error::make("app_not_installed", "This Vexo was removed. Reinstall it to reopen its saved rooms.");
}

Error pohoda_connector_not_included() {
  return Error::make("connector_unavailable", "This Tesmora doesn't include the Pohoda connector.");
}

Error connector_not_included(std::string_view title) {
  // The view is copied into a std::string because a literal cannot be joined to a string_view with
  // +.
  return Error::make("connector_unavailable", "This Tesmora doesn\u2019t include the " + std::string(title) + ".");
}

Error choose_available_connector() { return Error::make("connector_unavailable", "Choose an available connector."); }

}  // namespace tesmora::workspace
