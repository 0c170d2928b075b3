/*
 * Forwards the stage's requests to the `WindowHost` it was given and turns a failed main window
 * into a stage error. The host keeps only references and the spec function, so each call acts on
 * the state of that moment.
 */
#include "stage/shell_stage_host.hpp"

#include "stage/stage_errors.hpp"
#include "windows/window_host.hpp"
#include "windows/window_theme.hpp"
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
  // The qualifier is needed: inside the class the plain name finds this member, not the free
  // function.
  return desktop::open_pohoda_room_window(windows_, workspace_);
}

Result<void> ShellStageHost::bring_main_window_forward() {
  // The spec is built on each call, even when the window is already open.
  if (windows_.open_or_bring_forward(main_window_(), /*restore=*/true) == WindowHost::Opened::failed) {
    return fail(main_window_failed());
  }
  return {};
}

void ShellStageHost::show_interface_mode(std::string_view mode) {
  (void)windows_.set_native_controls_dark(native_controls_dark(mode));
}

}  // namespace tesmora::desktop
