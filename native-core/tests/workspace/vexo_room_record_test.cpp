// Saved Vexo rooms read back from the store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/vexo_rooms/vexo_room_requests.hpp"
#include "workspace/workspace.hpp"
#include "workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::TempDir;

TEST(VexoRoomRecord, ReadsTheSavedRoomAndRefusesAnUnsavedId) {
  TempDir dir;
  auto ws = *Workspace::open(dir.path());
  // 64 lowercase characters, a form the lookup accepts, so the answer depends on the stored row.
  const std::string id(64, 'c');
  testing::exec(ws->store(),
                "INSERT INTO vexo_rooms VALUES('" + id +
                    "','Sklad','acme-vexo','[\"data-sync\",\"chat\"]','2026-01-02T03:04:05.000Z','r1',3)");

  auto room = find_vexo_room(*ws, id);
  ASSERT_TRUE(room.has_value()) << room.error().code;
  // Compares the whole object, so an extra field would fail too: the row's 'r1' must not appear.
  // The layers are stored as JSON text and must come back as an array.
  EXPECT_EQ(*room, (nlohmann::json{{"id", id},
                                   {"name", "Sklad"},
                                   {"provider", "acme-vexo"},
                                   {"layers", {"data-sync", "chat"}},
                                   {"created_at", "2026-01-02T03:04:05.000Z"},
                                   {"definition_version", 3}}));

  // Well formed but without a row, which is why the message says the room is not saved rather than
  // asking for another choice.
  auto missing = find_vexo_room(*ws, std::string(64, 'd'));
  ASSERT_THAT(missing, FailsWith("room_missing"));
  EXPECT_EQ(missing.error().message, "This Vexo room is not saved on this device.");
}

}  // namespace
}  // namespace tesmora::workspace
