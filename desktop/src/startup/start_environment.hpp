// What the program start reads from its command line and its environment:
// the three switches, the folders it works in and the default interface
// language. Pure functions over an environment lookup, so tests pass their
// own; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::desktop {

// Looks up one environment variable: none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process's own environment.
EnvLookup process_environment();

struct StartSwitches {
  bool connector_shutdown = false;  // "--connector-shutdown"
  bool library = false;             // "--library"
  bool pohoda = false;              // "--pohoda"
};

// Every argument, the program path included, compared as whole text with
// each switch; unknown arguments are ignored.
StartSwitches scan_switches(std::span<const char* const> arguments);

// $XDG_DATA_HOME/cz.tesmora.desktop (XDG_DATA_HOME only when absolute), else
// $HOME/.local/share/cz.tesmora.desktop. Error `app_data_folder` when
// neither variable gives an absolute folder.
[[nodiscard]] Result<std::filesystem::path> application_data_folder(const EnvLookup& env,
                                                                    std::string_view identifier);

// TESMORA_WORKSPACE_DATA when set and not empty, else `app_data`/workspace.
std::filesystem::path workspace_folder(const EnvLookup& env, const std::filesystem::path& app_data);

// LOCALAPPDATA when it names an absolute folder; none otherwise.
std::optional<std::filesystem::path> local_app_data(const EnvLookup& env);

// The installer's language identifier from the text of the installer
// language file: up to 16 UTF-16 units (a longer text gives none; ill-formed
// UTF-8 becomes U+FFFD), trailing NULs and surrounding white space removed,
// then an optional "+" and one or more decimal digits, at most 65535.
std::optional<std::uint16_t> parse_installer_language(std::string_view text);

// parse_installer_language of $XDG_CONFIG_HOME/tesmora/installer-language
// (XDG_CONFIG_HOME only when absolute, else $HOME/.config); none when the
// file is missing or unreadable.
std::optional<std::uint16_t> read_installer_language(const EnvLookup& env);

// The desktop's interface language as a language identifier: the first set,
// non-empty value of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and
// LANG; Slovak (0x041B) when it starts with "sk", else English (0x0409);
// none when none is set.
std::optional<std::uint16_t> interface_language(const EnvLookup& env);

}  // namespace tesmora::desktop
