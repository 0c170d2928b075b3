// The user's interface preferences (language, light or dark mode, the name
// shown for the user's room), kept in preferences.json in the main
// workspace's data folder. Callers serialise reads and writes with the
// workspace's preferences lock; the functions here take no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

struct Preferences {
  std::string language = "en";  // "sk" or "en"
  std::string mode = "night";    // "night", "day" or "auto"
  std::string room_name;         // trimmed, at most 40 scalar values
  bool operator==(const Preferences&) const = default;
};

// "sk" when the first present identifier has the Slovak primary language
// (low 10 bits 0x1B), "en" for any other; none when neither is present.
std::optional<std::string> default_language(std::optional<unsigned> installer_language,
                                            std::optional<unsigned> interface_language);

struct PreferencesMissing {};   // no preferences.json
struct PreferencesUnusable {};  // unreadable, not JSON, or a bad language or mode
using LoadedPreferences = std::variant<Preferences, PreferencesMissing, PreferencesUnusable>;

LoadedPreferences load_preferences(const std::filesystem::path& data_dir);

// The stored preferences, or the defaults: the language is `startup_language`
// when the folder was empty at first open and that language is "sk" or "en",
// else "en". Missing defaults are saved; an unusable file is left untouched.
// Error: `settings_unwritable` when the defaults could not be saved.
[[nodiscard]] Result<Preferences> preferences_or_default(
    const std::filesystem::path& data_dir, const std::optional<std::string>& startup_language,
    bool had_entries);

// `current` with the members present in `data` applied. Errors, checked in
// this order: `invalid_language`, `invalid_mode`, `room_name_too_long`,
// `invalid_room_name`. A `data` that is not an object changes nothing.
[[nodiscard]] Result<Preferences> apply_settings(const Preferences& current, const nlohmann::json& data);

// null -> "", a string -> trimmed. Errors: `room_name_too_long` over 40
// scalar values, `invalid_room_name` for any other type.
[[nodiscard]] Result<std::string> check_room_name(const nlohmann::json& value);

// Writes preferences.json through preferences.json.part, flushed before the
// rename. Error: `settings_unwritable`.
[[nodiscard]] Result<void> save_preferences(const std::filesystem::path& data_dir,
                                            const Preferences& preferences);

// {"language", "mode", "room_name"}.
nlohmann::json preferences_to_value(const Preferences& preferences);

}  // namespace tesmora::workspace
