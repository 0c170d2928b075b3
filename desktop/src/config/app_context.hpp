// The application context: the program's whole configuration, fixed when
// the program is built and assembled once at start-up (on a thread with an
// 8 MiB stack, before any window exists). Nothing in it changes afterwards,
// so any thread may read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_access.hpp"

namespace tesmora::desktop {

// The application's identifier: the name of its data folder.
inline constexpr std::string_view kApplicationIdentifier = "cz.tesmora.desktop";

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;     // empty when none
  std::string build_metadata;  // empty when none
  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with numbers without leading zeros, or
// none when `text` is not of that form.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Rgba&) const = default;
};

// One window record of the configuration. Keys the shell acts on; every
// other key of the record holds its default (see app_context.cpp).
struct WindowConfig {
  std::string label;
  bool create = true;              // false: the set-up step builds it itself
  std::string url;                 // a page of the front end
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  bool drag_drop_enabled = true;
  std::optional<Rgba> background_color;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, visible = true, decorations = true;
  bool center = false, fullscreen = false, maximized = false, always_on_top = false;
  bool devtools = false;           // developer extras of the web view
};

struct SecurityConfig {
  std::string csp;                 // applied to the pages of the front end
  std::string dev_csp;             // development builds only
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> capabilities;  // none named
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string dev_url;             // the development address
  std::filesystem::path frontend_dist;  // relative to the shell's project folder
  std::vector<std::string> bundle_icons;
  std::optional<std::filesystem::path> fixed_webview_runtime;  // none configured
};

struct WindowIcon {
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, top row first
  std::uint32_t width = 0, height = 0;
};

struct ApplicationContext {
  ApplicationConfig config;
  PackageInfo package;
  std::optional<WindowIcon> default_window_icon;
  std::shared_ptr<const CommandAccess> access;
  std::filesystem::path frontend_folder;  // the asset set: the built front end

  // The window record labelled exactly `label`, or null.
  const WindowConfig* window(std::string_view label) const;
};

// Builds the context around the front end served from `frontend_folder`.
// Reads no file and no environment variable.
ApplicationContext build_application_context(std::filesystem::path frontend_folder);

// Runs build_application_context on a thread with an 8 MiB stack and waits
// for it. On failure writes one line to standard error and ends the process
// with status 101, as a start that cannot have its configuration must.
ApplicationContext build_application_context_on_thread(std::filesystem::path frontend_folder);

}  // namespace tesmora::desktop
