// What the program start reads from its arguments and its environment.
#include "startup/start_environment.hpp"

#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "workspace/store/preferences.hpp"

namespace tesmora::desktop {
namespace {

using tesmora::testing::TempDir;
using tesmora::testing::write_file;

// Stands in for the process environment, so the tests neither read nor change the real one. The
// returned function owns its copy of the map and can outlive the argument. An unset name gives
// nullopt while a name set to nothing gives an empty string, a difference several cases depend on.
EnvLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(StartSwitches, WholeCaseSensitiveArgumentsAnywhere) {
  // The first two switches are near misses: a capital letter and an attached value. Neither may
  // count, which is why library stays false, while the exact --pohoda is still found after the
  // plain argument x.
  const char* const arguments[] = {"/usr/bin/tesmora", "--Pohoda", "--library=1", "x", "--pohoda",
                                   "--connector-shutdown"};
  const auto switches = scan_switches(arguments);
  EXPECT_TRUE(switches.pohoda);
  EXPECT_FALSE(switches.library);
  EXPECT_TRUE(switches.connector_shutdown);
  const char* const none[] = {"/usr/bin/tesmora"};
  EXPECT_FALSE(scan_switches(none).pohoda);
}

// An absolute XDG_DATA_HOME wins, then .local/share under HOME, and with neither there is no
// folder at all. The application id becomes the last path component.
TEST(StartFolders, DataAndWorkspaceFoldersFromTheEnvironment) {
  constexpr std::string_view id = "cz.tesmora.desktop";
  EXPECT_EQ(application_data_folder(environment({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}}), id).value(),
            "/x/data/cz.tesmora.desktop");
  // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
  EXPECT_EQ(application_data_folder(environment({{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}), id).value(),
            "/h/.local/share/cz.tesmora.desktop");
  EXPECT_FALSE(application_data_folder(environment({}), id).has_value());

  EXPECT_EQ(workspace_folder(environment({{"TESMORA_WORKSPACE_DATA", "/ws here"}}), "/app"), "/ws here");
  // A variable set to an empty string counts as unset, so the folder falls back to workspace under
  // the application folder.
  EXPECT_EQ(workspace_folder(environment({{"TESMORA_WORKSPACE_DATA", ""}}), "/app"), "/app/workspace");
  EXPECT_EQ(workspace_folder(environment({}), "/app"), "/app/workspace");

  EXPECT_EQ(local_app_data(environment({{"LOCALAPPDATA", "/l"}})), std::filesystem::path("/l"));
  EXPECT_EQ(local_app_data(environment({{"LOCALAPPDATA", ""}})), std::nullopt);
  // Only an absolute path is taken; a relative one gives nothing, just as an empty one does.
  EXPECT_EQ(local_app_data(environment({{"LOCALAPPDATA", "l"}})), std::nullopt);
}

TEST(InstallerLanguage, ParsesTheValueWithTheRegistryRules) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> language;
  };
  // Length is counted before trimming: twelve spaces and four digits make 16 units and pass, one
  // more space makes 17 and fails. 65536 is refused, not wrapped to 0. The explicit length 6 keeps
  // the two trailing NULs in the string, and the split literal stops the hex escape from
  // swallowing the digits after it.
  const Case cases[] = {
      {"1051", 1051},
      {"1033", 1033},
      {" 1051 ", 1051},
      {"1051\n", 1051},
      {std::string("1051\0\0", 6), 1051},
      {"+1051", 1051},
      {"65535", 65535},
      {"            1051", 1051},          // 16 units
      {"             1051", std::nullopt},  // 17 units
      {"65536", std::nullopt},
      {"sk", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1051", std::nullopt},
      {"10 51", std::nullopt},
      {"++1", std::nullopt},
      {"\xff" "1051", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    EXPECT_EQ(parse_installer_language(c.text), c.language);
  }
}

TEST(InstallerLanguage, DefaultLanguageFromTheFileAndTheLocale) {
  TempDir config;
  const auto file = config / "tesmora" / "installer-language";
  std::filesystem::create_directories(file.parent_path());
  struct Case {
    std::optional<std::string> file_text;
    std::map<std::string, std::string> locale;
    std::optional<std::string> language;
  };
  // A usable number in the file beats the locale: 1033 gives en although LANG is Slovak. Otherwise
  // LANGUAGE comes first, by its first entry, and is skipped when empty; LC_ALL and LC_MESSAGES
  // come before LANG. A locale other than Slovak gives en, and no locale at all gives no language.
  const Case cases[] = {
      {"1051", {{"LANG", "en_US.UTF-8"}}, "sk"},
      {" 1033 ", {{"LANG", "sk_SK.UTF-8"}}, "en"},
      {"sk", {{"LANG", "sk_SK.UTF-8"}}, "sk"},          // not a number: the locale decides
      {std::string(17, '1'), {{"LANG", "sk_SK"}}, "sk"},  // too long: the locale decides
      {std::nullopt, {{"LANG", "de_DE.UTF-8"}}, "en"},
      {std::nullopt, {{"LANGUAGE", "sk:en"}, {"LANG", "en_US"}}, "sk"},
      {std::nullopt, {{"LANGUAGE", ""}, {"LC_ALL", "sk_SK"}, {"LANG", "en_US"}}, "sk"},
      {std::nullopt, {{"LC_MESSAGES", "C"}, {"LANG", "sk_SK"}}, "en"},
      {std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_text.value_or("<no file>"));
    // Clears what the case before wrote, so a case without file text really runs without a file.
    // Removing a missing file is no error.
    std::filesystem::remove(file);
    if (c.file_text) write_file(file, *c.file_text);
    auto env_values = c.locale;
    // Points the lookup at the temporary folder, where the file was just written.
    env_values["XDG_CONFIG_HOME"] = config.path().string();
    const auto env = environment(env_values);
    EXPECT_EQ(workspace::default_language(read_installer_language(env), interface_language(env)), c.language);
  }
}

}  // namespace
}  // namespace tesmora::desktop
