// The application library and its file apps.json.
#include "apps/app_library.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace tesmora::desktop {
namespace {

using tesmora::testing::list_names;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

// The exact bytes of a saved library: two-space indent, the schema version first and no newline at
// the end. Tests compare whole files with it, so a change of layout shows as well as a change of
// content.
constexpr const char* kOnlyTavrimeno = "{\n  \"schema_version\": 1,\n  \"installed\": [\n    \"tavrimeno\"\n  ]\n}";

// Folds a result into one string, so a failed comparison prints the error code instead of a bare
// true or false.
std::string codes_of(const Result<AppEntry>& result) { return result ? "ok" : result.error().code; }

TEST(AppLibrary, FirstLoadCreatesTheFileWithTavrimenoInstalled) {
  TempDir dir;
  const auto folder = dir / "data" / "cz.tesmora.desktop";  // created with its parents
  auto library = load_app_library(folder);
  ASSERT_TRUE(library.has_value()) << library.error().code;
  EXPECT_EQ(read_file(folder / "apps.json"), kOnlyTavrimeno);
  // Nothing but apps.json may be in the folder, so a save that left a helper file behind would
  // fail here.
  EXPECT_EQ(list_names(folder), std::vector<std::string>{"apps.json"});

  // The list also holds applications that are not installed, and "tavrimeno" comes before "bi".
  // That is not the sorted order in which the installed ids are saved.
  const nlohmann::json entries = nlohmann::json::parse(app_entries_json(list_app_entries(*library)));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["id"], "tavrimeno");
  EXPECT_EQ(entries[0]["installed"], true);
  EXPECT_EQ(entries[1]["id"], "bi");
  EXPECT_EQ(entries[1]["name"], "Business intelligence");
  EXPECT_EQ(entries[1]["installed"], false);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry["kind"], "native");
    EXPECT_EQ(entry["available"], true);
    EXPECT_TRUE(entry["launch_url"].is_null());
    EXPECT_EQ(entry["version"], "0.16.1");
    EXPECT_EQ(entry["publisher"], "Quendravick");
    EXPECT_EQ(entry["permissions"].size(), 4u);
  }
  EXPECT_EQ(entries[0]["permissions"][1],
            "Open the Tavrimeno website in a separate window with its own sign-in");
}

TEST(AppLibrary, EntryKeysKeepTheirDeclaredOrder) {
  InstalledApps library{"/unused", {"bi"}};
  // Index 1 is "bi". The keys are looked up in the raw text, because nlohmann::json sorts object
  // keys when it parses and the written order would be lost.
  const std::string text = app_entry_json(list_app_entries(library)[1]);
  std::vector<std::size_t> positions;
  for (const char* key : {"\"id\"", "\"name\"", "\"description\"", "\"version\"", "\"publisher\"", "\"kind\"",
                          "\"permissions\"", "\"installed\"", "\"available\"", "\"launch_url\""}) {
    positions.push_back(text.find(key));
    ASSERT_NE(positions.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
}

// Each refused file gives the same error and stays as it was; the loader must not replace it with
// the default library it creates when no file exists.
TEST(AppLibrary, UnusableFilesAreRefusedAndKeptByteForByte) {
  const std::string valid = kOnlyTavrimeno;
  // White space before the closing brace pads a valid file to a size.
  auto padded = [&](std::size_t size) {
    std::string text = valid;
    // The insertion point is just before the closing brace, and the number of spaces is the
    // difference in length, so the result has exactly the requested size. A size below that of the
    // valid text would wrap around, as the subtraction is unsigned.
    text.insert(text.size() - 1, size - valid.size(), ' ');
    return text;
  };
  struct Case {
    const char* why;
    std::string text;
  };
  // The first case is well-formed JSON with valid content, so its size alone can get it refused.
  // The duplicate key needs a check of its own, since an ordinary parse into a JSON object accepts
  // it and keeps one of the values.
  const Case cases[] = {
      {"one byte over the cap", padded(kMaxAppsFileBytes + 1)},
      {"schema version 2", R"({"schema_version": 2, "installed": []})"},
      {"schema version as text", R"({"schema_version": "1", "installed": []})"},
      {"schema version as a float", R"({"schema_version": 1.0, "installed": []})"},
      {"a third key", R"({"schema_version": 1, "installed": [], "extra": true})"},
      {"a duplicate key", R"({"schema_version": 1, "installed": [], "installed": ["bi"]})"},
      {"no installed key", R"({"schema_version": 1})"},
      {"an id outside the catalogue", R"({"schema_version": 1, "installed": ["tavrimeno", "crm"]})"},
      {"an id that is not text", R"({"schema_version": 1, "installed": [1]})"},
      {"the array form", R"([1, ["tavrimeno"]])"},
      {"text after the object", R"({"schema_version": 1, "installed": []} {})"},
      {"not JSON", "schema_version=1"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    write_file(dir / "apps.json", c.text);
    auto library = load_app_library(dir.path());
    ASSERT_FALSE(library.has_value());
    EXPECT_EQ(library.error(), app_errors::app_state_invalid());
    EXPECT_EQ(read_file(dir / "apps.json"), c.text);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"apps.json"});
  }

  TempDir dir;
  // The cap is inclusive: a file of exactly kMaxAppsFileBytes loads, one byte more is refused
  // above.
  write_file(dir / "apps.json", padded(kMaxAppsFileBytes));
  auto at_cap = load_app_library(dir.path());
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error().code;
  EXPECT_EQ(at_cap->installed, std::set<std::string>{"tavrimeno"});
}

TEST(AppLibrary, RepeatedIdsCollapseAndTheNextSaveWritesEachOnce) {
  TempDir dir;
  // The keys stand in the opposite order to a saved file, which the loader accepts. The repeated
  // id is no error either, as the ids end up in a set.
  write_file(dir / "apps.json", R"({"installed": ["tavrimeno", "tavrimeno"], "schema_version": 1})");
  auto library = load_app_library(dir.path());
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(library->installed, std::set<std::string>{"tavrimeno"});
  // Installing "bi" saves the whole set again: the ids come out sorted, "bi" before "tavrimeno",
  // and the keys return to their fixed order whatever the loaded file had.
  ASSERT_EQ(codes_of(install_app_entry(*library, "bi")), "ok");
  EXPECT_EQ(read_file(dir / "apps.json"),
            "{\n  \"schema_version\": 1,\n  \"installed\": [\n    \"bi\",\n    \"tavrimeno\"\n  ]\n}");
  ASSERT_EQ(codes_of(uninstall_app_entry(*library, "bi")), "ok");
  ASSERT_EQ(codes_of(uninstall_app_entry(*library, "tavrimeno")), "ok");
  // With the last id removed the file stays and holds an empty list; it is not deleted.
  EXPECT_EQ(read_file(dir / "apps.json"), "{\n  \"schema_version\": 1,\n  \"installed\": []\n}");
  EXPECT_TRUE(library->installed.empty());
}

TEST(AppLibrary, ChangesThatChangeNothingWriteNothing) {
  TempDir dir;
  // Same set, other spelling: rewriting it would show.
  const std::string stored = R"({"schema_version":1,"installed":["tavrimeno"]})";
  write_file(dir / "apps.json", stored);
  auto library = load_app_library(dir.path());
  ASSERT_TRUE(library.has_value());

  // Installing what is installed, or removing what is not, succeeds and returns the entry in its
  // present state. The stored text has no spaces or line breaks, so any save would change its
  // bytes.
  auto installed = install_app_entry(*library, "tavrimeno");
  ASSERT_TRUE(installed.has_value());
  EXPECT_TRUE(installed->installed);
  auto removed = uninstall_app_entry(*library, "bi");
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(removed->installed);
  EXPECT_EQ(read_file(dir / "apps.json"), stored);

  // An id outside the catalogue is an error for both calls, unlike the no-op changes above, and
  // writes nothing either.
  EXPECT_EQ(codes_of(install_app_entry(*library, "crm")), "unknown_app");
  EXPECT_EQ(codes_of(uninstall_app_entry(*library, "crm")), "unknown_app");
  EXPECT_EQ(read_file(dir / "apps.json"), stored);
}

TEST(AppLibrary, AFailedSaveLeavesFileAndMemoryUnchanged) {
  TempDir dir;
  auto library = load_app_library(dir.path());
  ASSERT_TRUE(library.has_value());
  // A non-empty folder in place of apps.json: the rename over it fails.
  std::filesystem::remove(dir / "apps.json");
  std::filesystem::create_directory(dir / "apps.json");
  write_file(dir / "apps.json" / "keep", "x");

  // An addition and a removal are both tried, because either one could change the set in memory
  // before the save fails. The set must still be exactly "tavrimeno" afterwards.
  EXPECT_EQ(codes_of(install_app_entry(*library, "bi")), "app_store_error");
  EXPECT_EQ(codes_of(uninstall_app_entry(*library, "tavrimeno")), "app_store_error");
  EXPECT_EQ(library->installed, std::set<std::string>{"tavrimeno"});
  // The failed saves must not leave a partly finished file beside the folder.
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"apps.json"});
  EXPECT_EQ(read_file(dir / "apps.json" / "keep"), "x");
}

TEST(AppLibrary, FindAppAndWebWorkspaceAddresses) {
  const WebWorkspaceAddresses addresses{"https://sandbox.example/app/login", "https://www.example/app/login"};
  InstalledApps none{"/unused", {}};
  InstalledApps both{"/unused", {"bi", "tavrimeno"}};
  // "crm" is neither known nor installed and gives unknown_app, so the catalogue is consulted
  // before the installed set.
  EXPECT_EQ(codes_of(find_app(none, "crm")), "unknown_app");
  EXPECT_EQ(codes_of(find_app(none, "bi")), "extension_not_installed");
  EXPECT_EQ(codes_of(find_app(both, "bi")), "ok");

  struct Case {
    const InstalledApps* library;
    const char* id;
    tavrimeno::Environment environment;
    // Holds either the expected address or the expected error code; the loop folds the result into
    // one string in the same way.
    std::string outcome;
  };
  // Installation is decided before the kind of application: "bi" gives application_unavailable
  // when installed but extension_not_installed when it is not. Ids are compared by exact case, so
  // "Tavrimeno" is unknown.
  const Case cases[] = {
      {&both, "tavrimeno", tavrimeno::Environment::sandbox, addresses.sandbox},
      {&both, "tavrimeno", tavrimeno::Environment::production, addresses.production},
      {&none, "tavrimeno", tavrimeno::Environment::sandbox, "extension_not_installed"},
      {&both, "bi", tavrimeno::Environment::production, "application_unavailable"},
      {&none, "bi", tavrimeno::Environment::production, "extension_not_installed"},
      {&both, "Tavrimeno", tavrimeno::Environment::production, "unknown_app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.outcome);
    auto url = web_workspace_url(*c.library, c.id, c.environment, addresses);
    EXPECT_EQ(url ? *url : url.error().code, c.outcome);
  }
}

}  // namespace
}  // namespace tesmora::desktop
