/*
 * Builds one temporary tree of folders, links and a file, then runs a table of folder choices
 * against it. Each row gives the request, the default folder and either the expected real path or
 * the expected error code. The tree must be complete before the loop starts; while it runs, only
 * the row that accepts the default folder is expected to add to it.
 */
#include "workspace/sync_room/exchange_folder.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;

// The one folder chooser of both exchanges: what it takes as the root, and
// what it refuses before anything is saved.
TEST(ExchangeFolderChoice, TakesAPlainFolderWhoseRealPathIsText) {
  tesmora::testing::TempDir dir;
  // Expected paths are compared with resolved ones, so the base is resolved first. A temporary
  // directory that itself lies behind a link would otherwise fail every accepted row.
  const fs::path base = fs::canonical(dir.path());
  fs::create_directory(base / "plain");
  fs::create_directory(base / "real");
  fs::create_directory(base / "real" / "inner");
  fs::create_directory_symlink(base / "real", base / "linked");
  // A folder whose real path is not UTF-8, reached by a name that is.
  fs::create_directory(base / "na\xefve\xff");
  // Byte ef would need continuation bytes after it and ff never occurs in UTF-8, so this real path
  // cannot be text.
  fs::create_directory(base / "na\xefve\xff" / "exchange");
  fs::create_directory_symlink(base / "na\xefve\xff", base / "latin1");
  fs::create_directory_symlink(base / "na\xefve\xff", base / "default-link");
  tesmora::testing::write_file(base / "file", "x");
  // The caller supplies the error for a linked default, which is how that refusal differs from
  // folder_required.
  const Error default_is_link = Error::make("default_link", "the default is a link");

  struct Case {
    const char* why;
    nlohmann::json data;
    fs::path default_root;
    std::optional<fs::path> root;  // nullopt: refused with `code`
    const char* code;
  };
  // A link is allowed among the parents but not as the chosen folder itself: linked/inner resolves
  // to real/inner, while linked is refused.
  const Case cases[] = {
      {"a plain folder", {{"root", (base / "plain").string()}}, base / "def", base / "plain", nullptr},
      {"a folder below a linked parent, by its real path", {{"root", (base / "linked" / "inner").string()}},
       base / "def", base / "real" / "inner", nullptr},
      {"the default folder, created", {{"use_default", true}}, base / "def", base / "def", nullptr},
      {"a root that is a link", {{"root", (base / "linked").string()}}, base / "def", std::nullopt, "folder_required"},
      {"a relative root", {{"root", "plain"}}, base / "def", std::nullopt, "folder_required"},
      {"a file", {{"root", (base / "file").string()}}, base / "def", std::nullopt, "folder_required"},
      {"nothing there", {{"root", (base / "none").string()}}, base / "def", std::nullopt, "folder_required"},
      {"use_default as text", {{"use_default", "true"}}, base / "def", std::nullopt, "folder_required"},
      {"a real path that is not UTF-8", {{"root", (base / "latin1" / "exchange").string()}}, base / "def",
       std::nullopt, "folder_required"},
      {"a default folder whose real path is not UTF-8", {{"use_default", true}}, base / "latin1" / "exchange",
       std::nullopt, "folder_required"},
      {"a default folder that is a link", {{"use_default", true}}, base / "default-link", std::nullopt,
       "default_link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto chosen = choose_exchange_folder(platform::system_local_files(), c.data, c.default_root, default_is_link);
    if (c.root) {
      ASSERT_THAT(chosen, Succeeds());
      // Native strings compare every byte, whereas path equality would overlook a doubled
      // separator.
      EXPECT_EQ(chosen->native(), c.root->native());
    } else {
      ASSERT_THAT(chosen, FailsWith(c.code));
      // The view makes this a comparison of text; two plain char pointers would compare addresses.
      if (std::string_view(c.code) == "folder_required") {
        EXPECT_EQ(chosen.error().message, "Choose an existing folder on this laptop.");
      }
    }
  }
}

}  // namespace
}  // namespace tesmora::workspace
