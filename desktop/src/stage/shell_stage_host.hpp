// The stage's window system in the running program: dialogs, the browser
// and the workspace windows of the shell, reached from worker threads
// through the WindowHost.
#pragma once

#include <functional>

#include "shell/shell.hpp"
#include "stage/workspace_stage.hpp"

namespace tesmora::desktop {

class WindowHost;

class ShellStageHost final : public StageHost {
 public:
  // `windows` and `workspace` (the main workspace) outlive the host;
  // `main_window` gives the main window's spec should it need opening again.
  ShellStageHost(WindowHost& windows, workspace::Workspace& workspace, std::function<shell::WindowSpec()> main_window)
      : windows_(windows), workspace_(workspace), main_window_(std::move(main_window)) {}

  shell::DialogOutcome choose(const shell::DialogRequest& request) override;
  bool open_in_browser(std::string_view address) override;
  [[nodiscard]] Result<void> open_vexo_room_window(const CallingWindow& caller,
                                                   std::string_view room_id) override;
  [[nodiscard]] Result<void> open_pohoda_room_window() override;
  [[nodiscard]] Result<void> bring_main_window_forward() override;
  void show_interface_mode(std::string_view mode) override;

 private:
  WindowHost& windows_;
  workspace::Workspace& workspace_;
  std::function<shell::WindowSpec()> main_window_;
};

}  // namespace tesmora::desktop
