// What the command bodies of the desktop work with: the shell's windows, the
// desktop state and the main workspace. All three live until the process
// ends; the bodies run on worker threads.
#pragma once

#include <memory>

#include "commands/command_table.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::desktop {

class DesktopState;
class WindowHost;

struct ShellServices {
  WindowHost& windows;
  DesktopState& desktop;
  std::shared_ptr<workspace::Workspace> workspace;
};

// list_apps, install_app, uninstall_app, open_app, open_web_workspace.
void add_app_commands(CommandBodies& table, ShellServices& services);
// workspace_open_window, and of workspace_request the window paths.
void add_workspace_commands(CommandBodies& table, ShellServices& services);

}  // namespace tesmora::desktop
