// The colour a program window shows from its first frame, before its page
// paints: the page's theme background for the interface mode the user chose
// ("night" dark, "day" light, "auto" as the desktop asks).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::desktop {

inline constexpr shell::Rgba8 kDarkBackground{0x11, 0x13, 0x10, 0xFF};   // "#111310"
inline constexpr shell::Rgba8 kLightBackground{0xF8, 0xF9, 0xF4, 0xFF};  // "#F8F9F4"

// Sets the background colours of `spec` for `mode`; an unknown mode counts
// as "night", the default.
void apply_mode_background(shell::WindowSpec& spec, std::string_view mode);

// How the native controls are drawn in `mode` (Shell::set_native_controls_dark):
// dark for "night" and an unknown mode, light for "day", as the desktop asks
// for "auto".
std::optional<bool> native_controls_dark(std::string_view mode);

// The mode stored in preferences.json in `workspace_dir`; "night" when the
// file is missing or unusable. Takes no lock.
std::string stored_mode(const std::filesystem::path& workspace_dir);

// apply_mode_background with the mode `workspace` keeps, read under its
// preferences lock.
void apply_workspace_background(shell::WindowSpec& spec, workspace::Workspace& workspace);

}  // namespace tesmora::desktop
