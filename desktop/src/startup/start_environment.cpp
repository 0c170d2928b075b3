#include "startup/start_environment.hpp"

#include <cstdlib>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "startup/startup_errors.hpp"

namespace tesmora::desktop {
namespace {

constexpr std::uint16_t kSlovak = 0x041B;
constexpr std::uint16_t kEnglish = 0x0409;
// The registry read this replaces took at most 16 UTF-16 units.
constexpr std::size_t kMaxLanguageUnits = 16;

std::optional<std::filesystem::path> absolute_variable(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

// The UTF-16 length of well-formed UTF-8 `text`: one unit per scalar value,
// two for those outside the Basic Multilingual Plane (4-byte sequences).
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte starts a scalar value
    if (byte >= 0xF0) ++units;           // its second surrogate
  }
  return units;
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

StartSwitches scan_switches(std::span<const char* const> arguments) {
  StartSwitches switches;
  for (const char* argument : arguments) {
    if (argument == nullptr) continue;
    const std::string_view text(argument);
    if (text == "--connector-shutdown") switches.connector_shutdown = true;
    if (text == "--library") switches.library = true;
    if (text == "--pohoda") switches.pohoda = true;
  }
  return switches;
}

Result<std::filesystem::path> application_data_folder(const EnvLookup& env, std::string_view identifier) {
  if (auto data = absolute_variable(env, "XDG_DATA_HOME")) return *data / identifier;
  if (auto home = absolute_variable(env, "HOME")) return *home / ".local" / "share" / identifier;
  return fail(app_data_folder_missing());
}

std::filesystem::path workspace_folder(const EnvLookup& env, const std::filesystem::path& app_data) {
  // An empty value would put the workspace in whatever folder the program
  // was started from, so it counts as unset.
  if (auto chosen = env("TESMORA_WORKSPACE_DATA"); chosen && !chosen->empty()) return *chosen;
  return app_data / "workspace";
}

std::optional<std::filesystem::path> local_app_data(const EnvLookup& env) {
  return absolute_variable(env, "LOCALAPPDATA");
}

std::optional<std::uint16_t> parse_installer_language(std::string_view text) {
  const std::string decoded = to_utf8_lossy(text);
  if (utf16_units(decoded) > kMaxLanguageUnits) return std::nullopt;
  std::string_view rest(decoded);
  while (!rest.empty() && rest.back() == '\0') rest.remove_suffix(1);
  rest = trim_unicode_whitespace(rest);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> read_installer_language(const EnvLookup& env) {
  std::filesystem::path config;
  if (auto folder = absolute_variable(env, "XDG_CONFIG_HOME")) {
    config = *folder;
  } else if (auto home = absolute_variable(env, "HOME")) {
    config = *home / ".config";
  } else {
    return std::nullopt;
  }
  // 16 UTF-16 units take at most 64 bytes of UTF-8; more is too long anyway.
  auto file = platform::read_file_prefix(config / "tesmora" / "installer-language", 4 * kMaxLanguageUnits + 1);
  if (file.status != platform::FilePrefix::Status::read) return std::nullopt;
  return parse_installer_language(file.bytes);
}

std::optional<std::uint16_t> interface_language(const EnvLookup& env) {
  for (std::string_view name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value || value->empty()) continue;
    std::string_view tag(*value);
    if (name == "LANGUAGE") tag = tag.substr(0, tag.find(':'));
    if (tag.empty()) continue;
    return tag.starts_with("sk") ? kSlovak : kEnglish;
  }
  return std::nullopt;
}

}  // namespace tesmora::desktop
