// Application windows: separate windows showing an application's web
// workspace (for Tavrimeno, the service's own web site with its own sign-in)
// in a web view with a data folder of its own, no command bridge and none of
// the program's schemes. Labels are "internal-" + the application id, plus
// "-" + a suffix for the Tavrimeno environments; every window whose label is
// that or begins with it and "-" belongs to the application.
//
// Pure rules plus two procedures that run on a worker thread and wait for
// the main thread through the WindowHost. Errors are {code, message} values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/app_library.hpp"
#include "core/error.hpp"
#include "shell/shell.hpp"

namespace tesmora::desktop {

class WindowHost;

// "internal-<id>", or "internal-<id>-<suffix>".
std::string app_window_label(std::string_view id, std::optional<std::string_view> suffix);

// An application window goes only to https addresses without a user name or
// a password.
bool app_window_allows_navigation(std::string_view address);

// The window of `entry` labelled `label` opening `launch_url`: titled with
// the application's name and " · Tesmora", 1180 × 800, smallest 760 × 660,
// its data in `apps_folder`/webviews/<label>.
shell::WindowSpec app_window_spec(const AppEntry& entry, std::string label, std::string_view launch_url,
                                  const std::filesystem::path& apps_folder);

// The event the main window's page gets when an application window's page
// has loaded or failed: {"id": <application id>, "loaded": bool, "reason":
// <the failure page's sentence, empty when loaded>}.
inline constexpr std::string_view kAppWindowLoadEvent = "app-window-load";

// Shows and focuses the open window of that label, or builds it after
// checking the address and creating its data folder; each load of its page
// is told to the main window (kAppWindowLoadEvent). Error: app_window_error.
[[nodiscard]] Result<void> open_app_window(WindowHost& windows, const AppEntry& entry,
                                           std::string_view launch_url,
                                           std::optional<std::string_view> suffix,
                                           const std::filesystem::path& apps_folder);

// Closes every window of application `id` ("bi" windows are destroyed at
// once, with no chance to refuse). No such window is no error. Error:
// app_window_error.
[[nodiscard]] Result<void> close_app_window(WindowHost& windows, std::string_view id);

Error app_window_error();

}  // namespace tesmora::desktop
