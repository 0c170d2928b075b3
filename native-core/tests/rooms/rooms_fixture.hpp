// A workspace on a temporary folder with rooms arranged by SQL, and the
// request path through which the tests drive the rooms.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sqlite/statement.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace::rooms::testing {

class RoomsTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // What the workspace is opened with; a fixture that needs fakes or a
  // program folder gives its own.
  virtual WorkspaceOptions options() { return {}; }

  // Opens the workspace again on the same folder, as after a restart.
  void reopen() {
    ws_.reset();
    auto opened = Workspace::open(dir_.path() / "ws", options());
    if (!opened) throw std::runtime_error("workspace open failed: " + opened.error().code);
    ws_ = *opened;
  }

  Result<nlohmann::json> dispatch(std::string_view path, RequestData data = std::nullopt) {
    return workspace_dispatch(ws_, path, data);
  }

  // Adds a space and its room; answers the room id (64 hexadecimal digits
  // made from `tag`).
  std::string add_room(std::string_view space_id, char tag) {
    const std::string room_id(64, tag);
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto& db = lock->connection();
    auto space = db.prepare("INSERT OR IGNORE INTO spaces VALUES(?,?)");
    auto room = db.prepare("INSERT INTO rooms VALUES(?,?,?,'2026-12-01T10:00:00.000Z')");
    if (!space || !space->bind_all(space_id, space_id) || !space->run() || !room ||
        !room->bind_all(room_id, space_id, "Room " + std::string(space_id)) || !room->run()) {
      throw std::runtime_error("fixture room insert failed");
    }
    return room_id;
  }

  void exec(std::string_view sql) { workspace::testing::exec(ws_->store(), sql); }
  std::int64_t scalar(std::string_view sql) { return workspace::testing::scalar(ws_->store(), sql); }

  tesmora::testing::TempDir dir_;
  std::shared_ptr<Workspace> ws_;
};

}  // namespace tesmora::workspace::rooms::testing
