/*
 * Opens a workspace in a temporary folder and checks the two interface modules that come with it.
 * The first test reads their ids, bridge numbers and folders back through the opened workspace.
 * The second prepares the file system before the open, so that a module's folder is unusable, and
 * expects the open as a whole to fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/ui_modules/interface_errors.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace::ui_modules {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::TempDir;

TEST(WorkspaceModules, AWorkspaceOpensThePohodaAndTavrimenoModules) {
  TempDir dir;
  auto ws = Workspace::open(dir / "ws");
  ASSERT_THAT(ws, Succeeds());
  const auto& pohoda = (*ws)->pohoda_module();
  const auto& tavrimeno = (*ws)->tavrimeno_module();
  EXPECT_EQ(pohoda.id(), "pohoda");
  EXPECT_EQ(pohoda.host_bridge(), 3u);
  EXPECT_EQ(pohoda.folder(), dir / "ws" / "ui-modules");
  EXPECT_EQ(tavrimeno.id(), "tavrimeno");
  EXPECT_EQ(tavrimeno.host_bridge(), 4u);
  EXPECT_EQ(tavrimeno.folder(), dir / "ws" / "ui-modules-tavrimeno");
  EXPECT_TRUE(fs::is_directory(pohoda.folder()));
  EXPECT_TRUE(fs::is_directory(tavrimeno.folder()));
  EXPECT_FALSE(fs::exists(pohoda.folder() / "state.json"));
}

TEST(WorkspaceModules, AModuleThatCannotOpenStopsTheWorkspace) {
  TempDir dir;
  fs::create_directories(dir / "ws");
  fs::create_directory(dir / "elsewhere");
  // The link's target exists and is a directory, so the refusal comes from the link itself and not
  // from a missing folder.
  fs::create_directory_symlink(dir / "elsewhere", dir / "ws" / "ui-modules-tavrimeno");
  auto ws = Workspace::open(dir / "ws");
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error(), interface_error(messages::kCacheNotPrivate));

  TempDir other;
  fs::create_directories(other / "ws");
  // The other module's folder, blocked by a regular file, ends the open with a different code.
  tesmora::testing::write_file(other / "ws" / "ui-modules", "a file where the folder belongs");
  EXPECT_THAT(Workspace::open(other / "ws"), FailsWith("io_error"));
}

}  // namespace
}  // namespace tesmora::workspace::ui_modules
