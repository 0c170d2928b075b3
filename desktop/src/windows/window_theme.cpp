#include "windows/window_theme.hpp"

#include <mutex>
#include <variant>

#include "workspace/store/preferences.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::desktop {

void apply_mode_background(shell::WindowSpec& spec, std::string_view mode) {
  spec.background_if_dark.reset();
  if (mode == "day") {
    spec.background = kLightBackground;
  } else if (mode == "auto") {
    spec.background = kLightBackground;
    spec.background_if_dark = kDarkBackground;
  } else {
    spec.background = kDarkBackground;
  }
}

std::optional<bool> native_controls_dark(std::string_view mode) {
  if (mode == "day") return false;
  if (mode == "auto") return std::nullopt;
  return true;
}

std::string stored_mode(const std::filesystem::path& workspace_dir) {
  auto loaded = workspace::load_preferences(workspace_dir);
  if (const auto* preferences = std::get_if<workspace::Preferences>(&loaded)) return preferences->mode;
  return "night";
}

void apply_workspace_background(shell::WindowSpec& spec, workspace::Workspace& workspace) {
  std::string mode;
  {
    std::lock_guard lock(workspace.preferences_lock());
    mode = stored_mode(workspace.data_dir());
  }
  apply_mode_background(spec, mode);
}

}  // namespace tesmora::desktop
