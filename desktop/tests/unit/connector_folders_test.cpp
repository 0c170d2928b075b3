// The built-in connectors' folders and the program's reserved folders.
#include "startup/connector_folders.hpp"

#include <gtest/gtest.h>

#include "workspace/builtin_connectors.hpp"

namespace tesmora::desktop {
namespace {

using Paths = std::vector<std::filesystem::path>;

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
  EXPECT_EQ(reserved_folders("/app", "/l", std::filesystem::path("/opt/tesmora")),
            (Paths{"/app", "/l/Tesmora", "/opt/tesmora", "/l/Tesmora/Pohoda", "/l/Tesmora/FolderSync",
                   "/l/Tesmora/SapiSync"}));
  EXPECT_EQ(reserved_folders("/app", std::nullopt, std::nullopt),
            (Paths{"/app", "/app", "/app/connector-data/pohoda", "/app/connector-data/tavrimeno-folder-sync",
                   "/app/connector-data/daze-ra-dudu"}));
}

TEST(ConnectorFolders, HandlesInTableOrderOnTheirFolders) {
  const auto handles = build_connector_handles("/program", std::string("{}"), std::nullopt);
  ASSERT_EQ(handles.size(), 3u);
  EXPECT_EQ(handles[0]->id(), workspace::kPohodaConnector.id);
  EXPECT_EQ(handles[1]->id(), workspace::kFolderSyncConnector.id);
  EXPECT_EQ(handles[2]->id(), workspace::kDazeRaDuduConnector.id);
  EXPECT_EQ(handles[0]->paths().install_root, "/program/connectors");
  EXPECT_EQ(handles[2]->data_dir(), "/program/connector-data/daze-ra-dudu");
}

}  // namespace
}  // namespace tesmora::desktop
