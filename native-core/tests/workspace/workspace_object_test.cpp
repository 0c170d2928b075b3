/*
 * Checks what a Workspace keeps for as long as it is open: its folder, its connectors, its layers
 * and language, and the options it passes on to room workspaces. Each test opens its workspaces in
 * its own temporary folder, so no state is shared between tests. Several fields keep the first
 * value they get, so the order of the set calls is part of what is tested.
 */
#include "workspace/workspace.hpp"

#include <atomic>
#include <chrono>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/vexo_rooms/vexo_room_requests.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::TempDir;

TEST(WorkspaceObject, OpensOnAFolderAndRemembersWhetherItHadEntries) {
  TempDir dir;
  auto fresh = Workspace::open(dir / "new");
  ASSERT_THAT(fresh, Succeeds());
  // The database file exists by now, but the answer describes the folder as it was before opening.
  // The second open finds that file and answers true.
  EXPECT_FALSE((*fresh)->had_entries());
  EXPECT_TRUE(std::filesystem::exists(dir / "new" / "workspace.sqlite3"));
  auto again = Workspace::open(dir / "new");
  ASSERT_THAT(again, Succeeds());
  EXPECT_TRUE((*again)->had_entries());
}

TEST(WorkspaceObject, ConnectorRegistryKeepsTheFirstHandlePerId) {
  TempDir dir;
  auto ws = *Workspace::open(dir.path());
  auto first = tesmora::testing::make_test_connector(kPohodaConnector, dir / "a");
  ws->register_connector(first);
  // Same id as `first`, so this handle is dropped instead of replacing it.
  ws->register_connector(tesmora::testing::make_test_connector(kPohodaConnector, dir / "b"));
  ASSERT_EQ(ws->connectors().size(), 1u);
  EXPECT_EQ(*ws->connector("pohoda"), first);

  struct Case {
    const char* id;
    const char* message;
  };
  // Known ids that are not registered are named in the message. "Pohoda" gets the general one
  // although "pohoda" is registered, so ids are case-sensitive.
  const Case cases[] = {
      {"tavrimeno-folder-sync", "This Tesmora doesn\u2019t include the Tavrimeno Sync connector."},
      {"daze-ra-dudu", "This Tesmora doesn\u2019t include the DAZE-RA Dudu connector."},
      {"Pohoda", "Choose an available connector."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto found = ws->connector(c.id);
    ASSERT_THAT(found, FailsWith("connector_unavailable"));
    EXPECT_EQ(found.error().message, c.message);
  }
}

TEST(WorkspaceObject, LayersScopeAndSetOnceFields) {
  TempDir dir;
  auto main = *Workspace::open(dir / "main");
  // With no room layers set, both spellings count as present. Once layers are set, as for `room`
  // below, the name must match exactly.
  EXPECT_TRUE(main->has_layer("data-sync"));
  EXPECT_TRUE(main->has_layer("DATA-SYNC"));
  EXPECT_TRUE(main->is_main());
  EXPECT_TRUE(main->provider_available());
  main->set_default_language("sk");
  main->set_default_language("en");
  EXPECT_EQ(main->startup_language(), "sk");

  auto room = *Workspace::open(dir / "room");
  room->set_room_layers({"data-sync"});
  // Ignored, because the first list stays in force.
  room->set_room_layers({"other"});
  EXPECT_TRUE(room->has_layer("data-sync"));
  EXPECT_FALSE(room->has_layer("DATA-SYNC"));
  EXPECT_FALSE(room->has_layer("other"));
  room->set_room_scope({dir / "main", "vexo"});
  EXPECT_FALSE(room->is_main());
}

TEST(WorkspaceObject, ARoomWorkspaceOpensWithTheOptionsOfItsMainWorkspace) {
  TempDir dir;
  auto defaults = *Workspace::open(dir / "defaults");
  EXPECT_EQ(defaults->pull_idle_limit(), std::chrono::milliseconds(60'000));
  EXPECT_EQ(defaults->program_search_path(), std::nullopt);

  auto launched = std::make_shared<std::atomic<int>>(0);
  WorkspaceOptions options;
  options.pull_idle_limit = std::chrono::milliseconds(7);
  options.program_search_path = (dir / "bin").string();
  // Runs the task at once on the calling thread, so `ran` can be read right after launch without
  // waiting. The counter is shared and captured by value, so it lives as long as the launcher
  // does.
  options.launcher = [launched](BackgroundTask task) {
    ++*launched;
    task();
  };
  auto main = *Workspace::open(dir / "main", std::move(options));
  auto room = main->open_room_workspace(dir / "main" / "room");
  ASSERT_THAT(room, Succeeds());
  EXPECT_TRUE(std::filesystem::exists(dir / "main" / "room" / "workspace.sqlite3"));
  EXPECT_EQ((*room)->data_dir(), dir / "main" / "room");
  // 7 ms comes from `main`; a room that opened with defaults would answer 60,000.
  EXPECT_EQ((*room)->pull_idle_limit(), std::chrono::milliseconds(7));
  EXPECT_EQ((*room)->program_search_path(), (dir / "bin").string());
  bool ran = false;
  (*room)->launch([&ran] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(*launched, 1);
}

TEST(WorkspaceObject, VexoRoomIdIsCheckedBeforeTheStore) {
  TempDir dir;
  auto ws = *Workspace::open(dir.path());
  // Wrong case, one character short, one too long, and the right length with a letter past f. The
  // code is the same one a valid id without a row gets.
  for (const std::string& id : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                               std::string(63, 'a') + "g"}) {
    SCOPED_TRACE(id);
    EXPECT_THAT(find_vexo_room(*ws, id), FailsWith("room_missing"));
  }
}

}  // namespace
}  // namespace tesmora::workspace
