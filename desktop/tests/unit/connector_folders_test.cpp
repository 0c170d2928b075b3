// The built-in connectors' folders and the program's reserved folders.
#include "startup/connector_folders.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"

namespace tesmora::desktop {
namespace {

using Paths = std::vector<std::filesystem::path>;

// With a local folder, "/base" plays no part and the data folder has a name of its own, such as
// SapiSync for daze-ra-dudu. Without one, everything lies below the base and the data folder is
// named after the connector's id. An older program folder exists only for POHODA, and only with a
// local folder.
TEST(ConnectorFolders, WithAndWithoutLocalAppData) {
  struct Case {
    const workspace::BuiltinConnector* entry;
    std::optional<std::filesystem::path> local;
    workspace::ConnectorPaths expected;
  };
  const Case cases[] = {
      {&workspace::kPohodaConnector, "/l", {"/l/Tesmora/connectors", "/l/Tesmora/Pohoda", "/l/Programs/Tesmora/Pohoda"}},
      {&workspace::kFolderSyncConnector, "/l", {"/l/Tesmora/connectors", "/l/Tesmora/FolderSync", std::nullopt}},
      {&workspace::kDazeRaDuduConnector, "/l", {"/l/Tesmora/connectors", "/l/Tesmora/SapiSync", std::nullopt}},
      {&workspace::kPohodaConnector, std::nullopt, {"/base/connectors", "/base/connector-data/pohoda", std::nullopt}},
      {&workspace::kDazeRaDuduConnector, std::nullopt,
       {"/base/connectors", "/base/connector-data/daze-ra-dudu", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry->id) + (c.local ? " with" : " without"));
    const auto paths = connector_folders(*c.entry, "/base", c.local);
    EXPECT_EQ(paths.install_root, c.expected.install_root);
    EXPECT_EQ(paths.data_dir, c.expected.data_dir);
    EXPECT_EQ(paths.older_program_dir, c.expected.older_program_dir);
  }
}

TEST(ConnectorFolders, ReservedFoldersInOrder) {
  // The data folders come last, in the order of the connector table.
  EXPECT_EQ(reserved_folders("/app", "/l", std::filesystem::path("/opt/tesmora")),
            (Paths{"/app", "/l/Tesmora", "/opt/tesmora", "/l/Tesmora/Pohoda", "/l/Tesmora/FolderSync",
                   "/l/Tesmora/SapiSync"}));
  // The absent install folder leaves no gap, so the list has five entries instead of six. "/app"
  // appears twice: duplicates are kept.
  EXPECT_EQ(reserved_folders("/app", std::nullopt, std::nullopt),
            (Paths{"/app", "/app", "/app/connector-data/pohoda", "/app/connector-data/tavrimeno-folder-sync",
                   "/app/connector-data/daze-ra-dudu"}));
}

TEST(ConnectorFolders, HandlesInTableOrderOnTheirFoldersWithTheirListings) {
  testing::TempDir dir;
  const auto policy = testing::policy_json({testing::builtin_listing_json(workspace::kPohodaConnector),
                                            testing::builtin_listing_json(workspace::kFolderSyncConnector),
                                            testing::builtin_listing_json(workspace::kDazeRaDuduConnector)});
  // No local folder is passed, so the handles take the fallback layout below the temporary
  // directory.
  const auto handles = build_connector_handles(dir.path(), policy.dump(), std::nullopt);
  ASSERT_EQ(handles.size(), 3u);
  const workspace::BuiltinConnector* order[] = {&workspace::kPohodaConnector, &workspace::kFolderSyncConnector,
                                                &workspace::kDazeRaDuduConnector};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(order[i]->id);
    // Compares addresses: the handle must refer to the table's own entry and not to a copy of it.
    EXPECT_EQ(&handles[i]->entry(), order[i]);
    EXPECT_EQ(handles[i]->folder(), dir / "connectors" / std::string(order[i]->id));
    // Building the handles creates the folders, since the temporary directory started without
    // them.
    EXPECT_TRUE(std::filesystem::is_directory(handles[i]->folder()));
    ASSERT_TRUE(handles[i]->listing().has_value());
    EXPECT_EQ(handles[i]->listing()->id, order[i]->id);
    EXPECT_TRUE(handles[i]->launcher()->supported());
  }
  EXPECT_EQ(handles[2]->data_dir(), dir / "connector-data" / "daze-ra-dudu");
}

TEST(ConnectorFolders, HandlesWithoutOrWithARefusedPolicyHaveNoListing) {
  testing::TempDir dir;
  // No policy at all and a policy that is refused give the same result: all three handles are
  // built, and a listing is the only thing they lack.
  for (const std::optional<std::string>& policy : {std::optional<std::string>(), std::optional<std::string>("{}")}) {
    const auto handles = build_connector_handles(dir.path(), policy, std::nullopt);
    ASSERT_EQ(handles.size(), 3u);
    for (const auto& handle : handles) EXPECT_FALSE(handle->listing().has_value());
  }
}

TEST(ConnectorFolders, AConnectorWhoseFolderIsALinkIsLeftOut) {
  testing::TempDir dir;
  // The parent has to exist first, because creating the link does not create missing folders.
  std::filesystem::create_directories(dir / "connectors");
  std::filesystem::create_directory(dir / "elsewhere");
  // The link points at a real directory, so a check that follows links would accept it; the link
  // itself has to be looked at.
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "connectors" / "tavrimeno-folder-sync");
  const auto handles = build_connector_handles(dir.path(), std::nullopt, std::nullopt);
  // The middle connector drops out and the others keep their order. Code that uses the handles
  // therefore cannot take a position in the list for a particular connector; the id decides.
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0]->id(), "pohoda");
  EXPECT_EQ(handles[1]->id(), "daze-ra-dudu");
}

}  // namespace
}  // namespace tesmora::desktop
