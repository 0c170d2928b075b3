// The workspace's own windows besides the main one, each showing the front
// end's workspace.html with a query that selects its view: the spaces
// overview, one window per space, a Tavrimeno connection window, one window
// per saved Vexo room and the one POHODA room window. Their labels begin
// "workspace-", so the window guard lets their pages make workspace
// requests.
//
// The page-address and label rules are pure functions; the open_* procedures
// run on a worker thread and wait for the main thread through the WindowHost.
// Errors are workspace `Error` values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/shell.hpp"
#include "windows/calling_window.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::desktop {

class WindowHost;

inline constexpr std::string_view kPohodaRoomLabel = "workspace-pohoda-room";

// Passes when the caller's address is known and local (is_local_app_url)
// and its label is "main" or begins "workspace-". Error:
// window_not_authorized "Open this action in the local Tesmora workspace."
[[nodiscard]] Result<void> ensure_workspace_window(const CallingWindow& caller);

// "workspace.html?space=" and the id form-encoded (a space becomes "+"), or
// "workspace.html?view=spaces" without a space.
std::string space_window_url(std::optional<std::string_view> space);

// "workspace.html?view=tavrimeno&connection=" and the filter with each ","
// written "%2C", for the seven filters. Error: invalid_connection.
[[nodiscard]] Result<std::string> connection_window_url(std::string_view filter);

// "workspace-vexo-" followed by the room id.
std::string vexo_room_window_label(std::string_view room_id);

// The window of a workspace page `page` (relative to the front end's root):
// 1440 × 900 (1180 × 860 for the POHODA room) within the screen's work
// area, smallest 760 × 660, the local navigation rule, new windows refused,
// closed by Ctrl+W.
// Its first-frame colour is set by the open_* procedures (window_theme.hpp).
shell::WindowSpec workspace_window_spec(std::string label, std::string_view page, std::string title);

struct WorkspaceWindowRequest {
  std::optional<std::string> space;
  std::optional<std::string> connection;  // a connection filter
  std::optional<std::string> vexo_room;   // a saved Vexo room's id
};

// Opens the window `request` asks for; a Vexo room's window comes forward
// (shown, restored, focused) when it is open already. Errors:
// window_not_authorized, room_missing, invalid_space, invalid_connection,
// random_unavailable, window_failed, and the store's errors.
[[nodiscard]] Result<void> open_workspace_window(WindowHost& windows, workspace::Workspace& workspace,
                                                 const CallingWindow& caller,
                                                 const WorkspaceWindowRequest& request);

// Opens the POHODA room window in the interface mode `workspace` keeps, or
// brings the open one forward. Error: window_failed "Could not open the
// Pohoda Room window."
[[nodiscard]] Result<void> open_pohoda_room_window(WindowHost& windows, workspace::Workspace& workspace);

}  // namespace tesmora::desktop
