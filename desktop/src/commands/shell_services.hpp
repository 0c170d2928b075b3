// What the command bodies of the desktop work with: the shell's windows, the
// desktop state and the main workspace. All three live until the process
// ends; the bodies run on worker threads.
#pragma once

#include <functional>
#include <memory>

#include "commands/command_table.hpp"
#include "shell/dialogs.hpp"
#include "shell/shell.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::desktop {

class DesktopState;
class WindowHost;
struct Stage;

struct ShellServices {
  WindowHost& windows;
  DesktopState& desktop;
  std::shared_ptr<workspace::Workspace> workspace;
  // The main window's spec, to open it again once closed. Any thread.
  std::function<shell::WindowSpec()> main_window;
};

// list_apps, install_app, uninstall_app, open_app, open_web_workspace.
void add_app_commands(CommandBodies& table, ShellServices& services);
// workspace_open_window and workspace_request (the desktop stage).
void add_workspace_commands(CommandBodies& table, ShellServices& services);
// The body of workspace_request on `stage`: `args` holds "path" (text) and
// "data" (null for none); the reply is compact JSON text.
[[nodiscard]] Result<std::string> run_workspace_request(Stage& stage, const CallingWindow& caller,
                                                        const nlohmann::json& args);
// sign_in, verify_mfa, resend_mfa, check_connection, probe_api, sign_out.
void add_service_commands(CommandBodies& table, DesktopState& desktop);
// Shows a native dialog and waits for its one answer (WindowHost::choose).
using DialogChooser = std::function<shell::DialogOutcome(const shell::DialogRequest&)>;
// tavrimeno_sync_companies, _formats, _select_folder, _save, _preview, _run,
// _state, _pause and _retry; the folder dialog through `choose`.
void add_sync_commands(CommandBodies& table, DesktopState& desktop, DialogChooser choose);

}  // namespace tesmora::desktop
