/*
 * Loads, checks, changes and saves the interface preferences. Reading sorts the file into stored,
 * missing or unusable, and preferences_or_default turns that into values to use, writing only when
 * the file is missing. Changes go through apply_settings on a copy, then save_preferences replaces
 * the file by rename. Loading and changing share the same checks for language, mode and room name.
 */
#include "workspace/store/preferences.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "platform/files.hpp"
#include "workspace/store/errors.hpp"

namespace tesmora::workspace {

namespace {

// Counts Unicode scalar values, not bytes: forty letters "š" take 80 bytes in UTF-8 and still fit.
constexpr std::size_t kRoomNameMaxScalars = 40;
constexpr char kFileName[] = "preferences.json";
// Lies in the same folder as the final file, so the rename stays within one file system.
constexpr char kPartName[] = "preferences.json.part";

// Matching is exact: "SK" or "en-GB" is refused.
bool is_language(const nlohmann::json& v) { return v.is_string() && (v == "sk" || v == "en"); }
bool is_mode(const nlohmann::json& v) {
  return v.is_string() && (v == "night" || v == "day" || v == "auto");
}

// The file's text: the three members in declared order, two-space indents.
std::string preferences_text(const Preferences& p) {
  nlohmann::ordered_json doc;
  doc["language"] = p.language;
  doc["mode"] = p.mode;
  doc["room_name"] = p.room_name;
  return doc.dump(2);
}

}  // namespace

std::optional<std::string> default_language(std::optional<unsigned> installer_language,
                                            std::optional<unsigned> interface_language) {
  // An installer language wins even when the interface language differs: installer 0x409 with
  // interface 0x41B gives "en".
  const auto& chosen = installer_language ? installer_language : interface_language;
  if (!chosen) return std::nullopt;
  // The mask drops the sublanguage bits: 0x41B & 0x3FF is 0x1B, so "sk"; 0x405 leaves 0x005, so
  // "en".
  return (*chosen & 0x3ffu) == 0x1bu ? "sk" : "en";
}

LoadedPreferences load_preferences(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kFileName;
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as present and ends as
  // unusable when the open fails, not as missing.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return PreferencesUnusable{};
  if (!std::filesystem::exists(status)) return PreferencesMissing{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return PreferencesUnusable{};
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file passes here and is refused by the parse below.
  if (in.bad()) return PreferencesUnusable{};

  // With exceptions off, bad JSON yields a discarded value, which is not an object.
  const auto doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return PreferencesUnusable{};
  const nlohmann::json* language = find_json_member(doc, "language");
  const nlohmann::json* mode = find_json_member(doc, "mode");
  // Language and mode are both required; only the room name may be absent.
  if (language == nullptr || !is_language(*language)) return PreferencesUnusable{};
  if (mode == nullptr || !is_mode(*mode)) return PreferencesUnusable{};
  Preferences p{language->get<std::string>(), mode->get<std::string>(), ""};
  if (const nlohmann::json* name = find_json_member(doc, "room_name")) {
    // A stored name that no longer passes the check is dropped, not fatal.
    if (auto checked = check_room_name(*name)) p.room_name = std::move(*checked);
  }
  return p;
}

Result<Preferences> preferences_or_default(const std::filesystem::path& data_dir,
                                           const std::optional<std::string>& startup_language,
                                           bool had_entries) {
  auto loaded = load_preferences(data_dir);
  if (auto* stored = std::get_if<Preferences>(&loaded)) return std::move(*stored);
  Preferences defaults;
  // A folder that already had entries gets "en" whatever the startup language is.
  if (!had_entries && startup_language && (*startup_language == "sk" || *startup_language == "en"))
    defaults.language = *startup_language;
  // An unusable file is not overwritten here, but a later successful settings change does replace
  // it.
  if (std::holds_alternative<PreferencesMissing>(loaded)) {
    if (auto saved = save_preferences(data_dir, defaults); !saved) return fail(saved.error());
  }
  return defaults;
}

Result<std::string> check_room_name(const nlohmann::json& value) {
  if (value.is_null()) return std::string();
  if (!value.is_string()) {
    return fail(room_name_not_text());
  }
  const auto trimmed = trim_unicode_whitespace(value.get_ref<const std::string&>());
  // The limit applies after trimming, so 40 letters with a space on each side pass.
  if (count_scalar_values(trimmed) > kRoomNameMaxScalars) {
    return fail(room_name_too_long());
  }
  return std::string(trimmed);
}

Result<Preferences> apply_settings(const Preferences& current, const nlohmann::json& data) {
  // Changes are made on a copy, so {"language":"sk","mode":"x"} fails on the mode and the language
  // change is lost with it.
  Preferences next = current;
  if (const nlohmann::json* it = find_json_member(data, "language")) {
    if (!is_language(*it)) return fail(invalid_language_choice());
    next.language = it->get<std::string>();
  }
  if (const nlohmann::json* it = find_json_member(data, "mode")) {
    if (!is_mode(*it)) return fail(invalid_mode_choice());
    next.mode = it->get<std::string>();
  }
  if (const nlohmann::json* it = find_json_member(data, "room_name")) {
    auto name = check_room_name(*it);
    if (!name) return fail(name.error());
    next.room_name = std::move(*name);
  }
  return next;
}

Result<void> save_preferences(const std::filesystem::path& data_dir, const Preferences& preferences) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(settings_unwritable());
  const auto part = data_dir / kPartName;
  // The .part file is truncated when a previous save left it behind.
  platform::UniqueFd fd = platform::open_for_truncating_write(part);
  if (!fd.valid()) return fail(settings_unwritable());
  // Flushed before the rename, so a crash never leaves an empty settings file.
  if (!platform::write_all(fd.get(), preferences_text(preferences)) || !platform::sync_fd(fd.get()) ||
      !fd.close() || !platform::rename_path(part, data_dir / kFileName)) {
    // The old preferences.json is still in place after a failure at any of these steps, because
    // the rename comes last.
    return fail(settings_unwritable());
  }
  (void)platform::sync_directory(data_dir);
  return {};
}

// The value for replies; the text written to disk comes from preferences_text.
nlohmann::json preferences_to_value(const Preferences& preferences) {
  return nlohmann::json{{"language", preferences.language},
                        {"mode", preferences.mode},
                        {"room_name", preferences.room_name}};
}

}  // namespace tesmora::workspace
