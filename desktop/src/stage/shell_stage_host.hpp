// The stage's window system in the running program: dialogs, the browser
// and the workspace windows of the shell, reached from worker threads
// through the WindowHost.
#pragma once

#include "stage/workspace_stage.hpp"

namespace tesmora::desktop {

class WindowHost;

class ShellStageHost final : public StageHost {
 public:
  // `windows` and `workspace` (the main workspace) outlive the host.
  ShellStageHost(WindowHost& windows, workspace::Workspace& workspace)
      : windows_(windows), workspace_(workspace) {}

  shell::DialogOutcome choose(const shell::DialogRequest& request) override;
  bool open_in_browser(std::string_view address) override;
  [[nodiscard]] Result<void> open_vexo_room_window(const CallingWindow& caller,
                                                   std::string_view room_id) override;
  [[nodiscard]] Result<void> open_pohoda_room_window() override;

 private:
  WindowHost& windows_;
  workspace::Workspace& workspace_;
};

}  // namespace tesmora::desktop
