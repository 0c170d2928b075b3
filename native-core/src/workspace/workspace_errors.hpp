// The errors the workspace's composition root (its opening and request routing) answers itself, one
// function per error, so each message is written once, byte for byte.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

// Requests.

// A settings request to a room workspace: "settings_unavailable".
Error settings_unavailable_here();
// A request path that does not read as a URL path: "invalid_path".
Error invalid_request_path();
// Any request to a room workspace whose Vexo was removed: "app_not_installed".
Error workspace_vexo_removed();

// Connectors.

// The POHODA connector is not registered in this build: "connector_unavailable".
Error pohoda_connector_not_included();
// The built-in connector titled `title` is not registered in this build:
// "connector_unavailable".
Error connector_not_included(std::string_view title);
// No connector of that id: "connector_unavailable".
Error choose_available_connector();

}  // namespace tesmora::workspace
