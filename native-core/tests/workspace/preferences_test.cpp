/*
 * Checks how a folder's preferences are loaded, defaulted, changed and saved. `load_preferences`
 * answers either the stored values or `PreferencesUnusable`, and `preferences_or_default` falls
 * back to defaults when there is nothing usable. `apply_settings` validates a change against a
 * value in memory, and nothing reaches the disk until `save_preferences` is called with the
 * result. Each test that needs a folder makes its own temporary one.
 */
#include "workspace/store/preferences.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::TempDir;

TEST(Preferences, FreshFolderWithSlovakDefaultWritesTheFile) {
  TempDir dir;
  auto prefs = preferences_or_default(dir.path(), "sk", /*had_entries=*/false);
  ASSERT_THAT(prefs, Succeeds());
  EXPECT_EQ(*prefs, (Preferences{"sk", "night", ""}));
  // Compares the exact text: two spaces of indent, the keys in alphabetical order and no newline
  // at the end.
  EXPECT_EQ(tesmora::testing::read_file(dir / "preferences.json"),
            "{\n  \"language\": \"sk\",\n  \"mode\": \"night\",\n  \"room_name\": \"\"\n}");
}

TEST(Preferences, DefaultLanguageOnlyForFoldersThatWereEmpty) {
  TempDir dir;
  // The folder already had entries, so the suggested "sk" is ignored and English is used. Without
  // a suggestion, as below, an empty folder gets English too.
  auto prefs = preferences_or_default(dir.path(), "sk", /*had_entries=*/true);
  ASSERT_THAT(prefs, Succeeds());
  EXPECT_EQ(prefs->language, "en");
  TempDir other;
  EXPECT_EQ(preferences_or_default(other.path(), std::nullopt, false)->language, "en");
}

TEST(Preferences, UnusableFileAnswersDefaultsAndStaysUntouched) {
  TempDir dir;
  // "cs" isn't an accepted language, and that makes the whole file unusable although its other
  // members are fine.
  const std::string stored = R"({"language":"cs","mode":"night","room_name":""})";
  tesmora::testing::write_file(dir / "preferences.json", stored);
  auto prefs = preferences_or_default(dir.path(), "sk", false);
  ASSERT_THAT(prefs, Succeeds());
  EXPECT_EQ(*prefs, (Preferences{"sk", "night", ""}));
  // The defaults are only answered, not written over the file. It changes when a setting is saved,
  // as the next lines do.
  EXPECT_EQ(tesmora::testing::read_file(dir / "preferences.json"), stored);

  auto next = apply_settings(*prefs, nlohmann::json{{"mode", "day"}});
  ASSERT_THAT(next, Succeeds());
  ASSERT_THAT(save_preferences(dir.path(), *next), Succeeds());
  EXPECT_EQ(std::get<Preferences>(load_preferences(dir.path())), (Preferences{"sk", "day", ""}));
  EXPECT_FALSE(std::filesystem::exists(dir / "preferences.json.part"));
}

TEST(Preferences, StoredOverlongRoomNameIsDroppedAndExtraMembersIgnored) {
  TempDir dir;
  tesmora::testing::write_file(dir / "preferences.json",
                               nlohmann::json{{"language", "en"}, {"mode", "auto"}, {"room_name", std::string(41, 'x')},
                                              {"extra", 1}}
                          .dump());
  EXPECT_EQ(std::get<Preferences>(load_preferences(dir.path())), (Preferences{"en", "auto", ""}));
  tesmora::testing::write_file(dir / "preferences.json", "not json");
  EXPECT_TRUE(std::holds_alternative<PreferencesUnusable>(load_preferences(dir.path())));
}

TEST(Preferences, ApplySettingsValidation) {
  const Preferences current{"en", "night", "Mine"};
  std::string forty_accented;
  // Each of these letters takes two bytes in UTF-8, so 40 of them are 80 bytes. The name is
  // accepted because the limit counts characters.
  for (int i = 0; i < 40; ++i) forty_accented += "é";
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;  // nullptr: succeeds
    Preferences expected;
  };
  // Null clears the room name but is refused for the mode and the language. Trimming also removes
  // a no-break space, and data that isn't an object changes nothing.
  const Case cases[] = {
      {"trimmed name", {{"room_name", "  Word \u00a0"}}, nullptr, {"en", "night", "Word"}},
      {"40 accented letters", {{"room_name", forty_accented}}, nullptr, {"en", "night", forty_accented}},
      {"41 characters", {{"room_name", std::string(41, 'a')}}, "room_name_too_long", {}},
      {"only spaces", {{"room_name", "   "}}, nullptr, {"en", "night", ""}},
      {"null name", {{"room_name", nullptr}}, nullptr, {"en", "night", ""}},
      {"number name", {{"room_name", 5}}, "invalid_room_name", {}},
      {"null mode", {{"mode", nullptr}}, "invalid_mode", {}},
      {"capital mode", {{"mode", "Night"}}, "invalid_mode", {}},
      {"null language", {{"language", nullptr}}, "invalid_language", {}},
      {"language checked first", {{"language", "cs"}, {"mode", "x"}}, "invalid_language", {}},
      {"empty object", nlohmann::json::object(), nullptr, current},
      {"not an object", nlohmann::json::array({1}), nullptr, current},
      {"all three", {{"language", "sk"}, {"mode", "day"}, {"room_name", "R"}}, nullptr, {"sk", "day", "R"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto next = apply_settings(current, c.data);
    if (c.code) {
      EXPECT_THAT(next, FailsWith(c.code));
    } else {
      ASSERT_THAT(next, Succeeds());
      EXPECT_EQ(*next, c.expected);
    }
  }
}

TEST(Preferences, SaveFailureIsSettingsUnwritable) {
  TempDir dir;
  // A regular file stands where the path needs a folder, so "sub" can't be created below it.
  tesmora::testing::write_file(dir / "file", "x");
  EXPECT_THAT(save_preferences(dir / "file" / "sub", Preferences{}), FailsWith("settings_unwritable"));
}

// The first identifier decides whenever it is present, so 0x0409 gives "en" even with 0x041b
// second. The second counts only when the first is missing, and with neither there is no
// suggestion.
TEST(Preferences, DefaultLanguageFromIdentifiers) {
  EXPECT_EQ(default_language(0x041b, 0x0409), "sk");
  EXPECT_EQ(default_language(0x0409, 0x041b), "en");
  EXPECT_EQ(default_language(std::nullopt, 0x041b), "sk");
  EXPECT_EQ(default_language(std::nullopt, 0x0405), "en");
  EXPECT_EQ(default_language(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tesmora::workspace
