// The sync room reached through the request dispatcher as the page reaches
// it, with the room's real operations: the background task's fixture (the
// fake service, a clock the test sets, the task held in its pause), signed
// in, with the room's rows bound to the fake's company and 2026.
#pragma once

#include <string>
#include <vector>

#include "activity_sync/activity_fixture.hpp"
#include "sqlite/statement.hpp"
#include "support/matchers.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace::testing {

// The result succeeded with exactly this value.
MATCHER_P(Answers, value, "answers " + ::testing::PrintToString(value)) {
  if (!arg.has_value()) {
    *result_listener << "which failed with " << arg.error().code << " (" << arg.error().message << ")";
    return false;
  }
  return *arg == value;
}

// One room event as stored.
struct StoredEvent {
  std::string key;
  std::string connector;
  std::string level;
  std::string document;
  std::string body;
  nlohmann::json detail;
};

class RoomSyncTest : public ActivitySyncTest {
 protected:
  void SetUp() override {
    ActivitySyncTest::SetUp();
    ws_ = open_workspace(root_ / "room-ws", /*recorded_room=*/false);
    ASSERT_TRUE(ws_);
    sign_in();
    add_sync_room();
  }

  // `look` with the workspace's own connection locked.
  template <class Look>
  auto with_connection(Look look) {
    std::unique_lock lock(ws_->connection_lock());
    return look(ws_->connection_locked(lock));
  }

  // A room request with `data` (an empty object when none).
  Result<nlohmann::json> room(std::string_view path, nlohmann::json data = nlohmann::json::object()) { return dispatch(path, std::move(data)); }

  // The room's events in recording order.
  std::vector<StoredEvent> events() {
    std::vector<StoredEvent> out;
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto stmt = lock->connection().prepare(
        "SELECT event_key,connector,level,document,body,detail FROM tavrimeno_room_events ORDER BY rowid");
    if (!stmt) throw std::runtime_error("prepare failed");
    while (stmt->step().value()) {
      out.push_back({stmt->text(0).value(), stmt->text(1).value(), stmt->text(2).value(), stmt->text(3).value(),
                     stmt->text(4).value(), nlohmann::json::parse(stmt->text(5).value())});
    }
    return out;
  }

  std::vector<std::string> event_bodies() {
    std::vector<std::string> out;
    for (const auto& event : events()) out.push_back(event.body);
    return out;
  }

  std::int64_t count_messages() { return scalar(ws_->store(), "SELECT COUNT(*) FROM room_messages"); }

  // The single text answered by `sql`.
  std::string text_of(std::string_view sql) {
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto row = sqlite::query_row(lock->connection(), sql);
    if (!row || !*row) throw std::runtime_error("fixture query failed");
    return (*row)->text(0).value();
  }

  // The stored cursor of `connector`; nullopt without a row.
  std::optional<std::string> stored_cursor(std::string_view connector) {
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto row = sqlite::query_row(lock->connection(),
                                 "SELECT cursor FROM tavrimeno_activity_cursors WHERE room_id=? AND connector=?",
                                 kRoomId, connector);
    if (!row) throw std::runtime_error("query failed");
    if (!*row) return std::nullopt;
    return (*row)->text(0).value();
  }
};

}  // namespace tesmora::workspace::testing
