// Room states are read under the store lock and write nothing: the overview
// holds the lock for its whole reply (rooms, latest messages, the current
// state and the devices come from one moment), and creation holds it from
// its insert to its answer. The compute switch is looked up under its own
// mutex while the store lock is held (store lock first).
#include "platform/random.hpp"
#include "workspace/room_state/room_state.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/time_text.hpp"
#include "json/members.hpp"
#include "sqlite/statement.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/rooms/room.hpp"
#include "workspace/rooms/room_compute.hpp"
#include "workspace/rooms/room_errors.hpp"
#include "workspace/rooms/room_file.hpp"
#include "workspace/rooms/room_file_store.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/store/store.hpp"
#include "workspace/views/room_views.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace::rooms {

namespace {

constexpr int kHistoryLimit = 60;
constexpr std::size_t kMaxRoomNameScalars = 80;

// The newest 60 messages in ascending order. With hiding on, the messages of
// Tavrimeno events not shared to phones are left out first, so a phone's
// window still fills with older messages.
constexpr std::string_view kWindowSql =
    "SELECT sequence,id,sender_id,sender_name,kind,body,created_at FROM (SELECT * FROM room_messages m "
    "WHERE room_id=? AND (?=0 OR NOT EXISTS(SELECT 1 FROM tavrimeno_room_events e WHERE e.message_id=m.id "
    "AND e.mobile=0)) ORDER BY sequence DESC LIMIT 60) ORDER BY sequence";

constexpr std::string_view kLatestSql =
    "SELECT sequence,id,sender_id,sender_name,kind,body,created_at FROM room_messages WHERE room_id=? "
    "ORDER BY sequence DESC LIMIT 1";

Result<nlohmann::json> message_window(sqlite::Database& db, std::string_view room_id, bool hide_unshared_events) {
  auto stmt = db.prepare(kWindowSql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(room_id, std::int64_t{hide_unshared_events ? 1 : 0}); !bound) {
    return fail(bound.error());
  }
  auto messages = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto message = room_message_from_row(row, room_id);
    if (!message) return fail(message.error());
    messages.push_back(room_message_to_json(*message));
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return messages;
}

// The room's newest message without "room_id", or null. `stmt` is the
// prepared latest-message query, reused from room to room.
Result<nlohmann::json> latest_message(sqlite::Statement& stmt, std::string_view room_id) {
  if (auto reset = stmt.reset(); !reset) return fail(reset.error());
  if (auto bound = stmt.bind_all(room_id); !bound) return fail(bound.error());
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return nlohmann::json(nullptr);
  auto message = room_message_from_row(stmt, room_id);
  if (!message) return fail(message.error());
  auto latest = room_message_to_json(*message);
  latest.erase("room_id");
  return latest;
}

nlohmann::json vexo_of(std::string_view room_id) {
  return nlohmann::json{
      {"id", "vexo-" + std::string(room_id)},
      {"layers", nlohmann::json::array({"Messages", "Materials", "Working surfaces", "Connections"})},
      {"name", "Vexo 1"},
      {"size", "1 \u00d7 1"}};
}

}  // namespace

Result<nlohmann::json> build_room_state(Workspace& workspace, sqlite::Database& db, const nlohmann::json& room,
                                        bool hide_unshared_events) {
  const std::string_view room_id = json_str(room, "id");
  auto messages = message_window(db, room_id, hide_unshared_events);
  if (!messages) return fail(messages.error());
  const bool enabled = json_str(room, "space_id") != kSyncSpaceId && workspace.room_compute().enabled(room_id);
  auto files = list_ready_room_files(db, room_id);
  if (!files) return fail(files.error());
  auto view_list = views::list_room_views(db, room_id);
  if (!view_list) return fail(view_list.error());
  auto room_views = nlohmann::json::array();
  for (const auto& view : *view_list) room_views.push_back(views::room_view_summary_to_value(view));

  return nlohmann::json{
      {"compute",
       {{"enabled", enabled},
        {"max_characters", kMaxMessageScalars},
        {"provider", "laptop"},
        {"tool", "text-analysis"}}},
      {"files", std::move(*files)},
      {"history_limit", kHistoryLimit},
      {"messages", std::move(*messages)},
      {"room", room},
      {"transfer", {{"chunk_bytes", kRoomFileChunkBytes}, {"max_bytes", kMaxRoomFileBytes}}},
      {"vexo", vexo_of(room_id)},
      {"views", std::move(room_views)},
  };
}

Result<nlohmann::json> read_room_overview(Workspace& workspace, std::string_view space_id) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  auto rooms = list_rooms(db);
  if (!rooms) return fail(rooms.error());

  auto latest_stmt = db.prepare(kLatestSql);
  if (!latest_stmt) return fail(latest_stmt.error());
  auto listed = nlohmann::json::array();
  std::optional<std::size_t> current_index;
  for (const auto& room : *rooms) {
    auto latest = latest_message(*latest_stmt, room.id);
    if (!latest) return fail(latest.error());
    auto value = room_to_json(room);
    value["latest"] = std::move(*latest);
    listed.push_back(std::move(value));
    if (!current_index && room.space_id == space_id) current_index = listed.size() - 1;
  }

  nlohmann::json current(nullptr);
  if (current_index) {
    auto state = build_room_state(workspace, db, listed[*current_index], /*hide_unshared_events=*/false);
    if (!state) return fail(state.error());
    current = std::move(*state);
  }
  auto devices = read_device_summaries(db);
  if (!devices) return fail(devices.error());
  return nlohmann::json{{"current", std::move(current)}, {"devices", std::move(*devices)}, {"rooms", std::move(listed)}};
}

Result<nlohmann::json> create_room(Workspace& workspace, std::string_view space_id, const nlohmann::json& data) {
  if (auto space = require_space(workspace.store(), space_id); !space) return fail(space.error());
  const std::string_view name = trim_unicode_whitespace(json_str(data, "name"));
  if (name.empty() || count_scalar_values(name) > kMaxRoomNameScalars) return fail(invalid_room_name());

  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  auto id = random_id();
  if (!id) return fail(id.error());
  // The unique space_id makes this a no-op when the space has a room: the
  // existing room keeps its id and name.
  auto insert = db.prepare("INSERT OR IGNORE INTO rooms VALUES(?,?,?,?)");
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(*id, space_id, name, now_rfc3339()); !bound) return fail(bound.error());
  if (auto done = insert->run(); !done) return fail(done.error());

  auto rooms = list_rooms(db);
  if (!rooms) return fail(rooms.error());
  for (const auto& room : *rooms) {
    if (room.space_id == space_id) return build_room_state(workspace, db, room_to_json(room), false);
  }
  // Only reachable when the insert was ignored for another reason (an id
  // already taken by another space's room): nothing was created.
  return fail(storage_error());
}

}  // namespace tesmora::workspace::rooms
