#include "stage/shell_stage_host.hpp"

#include "windows/window_host.hpp"
#include "windows/workspace_windows.hpp"

namespace tesmora::desktop {

shell::DialogOutcome ShellStageHost::choose(const shell::DialogRequest& request) {
  return windows_.choose(request);
}

bool ShellStageHost::open_in_browser(std::string_view address) { return windows_.open_in_browser(address); }

Result<void> ShellStageHost::open_vexo_room_window(const CallingWindow& caller, std::string_view room_id) {
  WorkspaceWindowRequest request;
  request.vexo_room = std::string(room_id);
  return open_workspace_window(windows_, workspace_, caller, request);
}

Result<void> ShellStageHost::open_pohoda_room_window() {
  return desktop::open_pohoda_room_window(windows_, workspace_);
}

}  // namespace tesmora::desktop
