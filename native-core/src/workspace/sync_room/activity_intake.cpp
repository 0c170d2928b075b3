// The room's side of the accounting-activity feeds.
//
// Tables (created with the workspace store):
//   tavrimeno_activity_check(room_id PRIMARY KEY, last_checked)
//       Unix seconds of the room's last claimed check; written by every
//       claim that answers true, never deleted.
//   tavrimeno_activity_cursors(room_id, connector, cursor)
//       the service's opaque position after the last recorded page of each
//       connector; moves only together with that page's events.
//
// Event of one feed item, recorded once per key:
//   key    "cloud:" + connector + ":" + sha256_hex of the compact JSON array
//          [id, updated_at, status, last_error], each member as it arrived
//          (null when missing), so any change of those four makes a new event;
//   level  "error" for a non-empty last_error or a failing status, else "info";
//   body   "Invoice <document_number>: <status, "_" as " ">. <last_error>"
//          and " Accounting year is not established." for that year scope;
//   detail the whole item.
#include "workspace/sync_room/activity_intake.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "sqlite/database.hpp"
#include "sqlite/statement.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/room_events.hpp"
#include "workspace/sync_room/sync_room_errors.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::uint64_t kCheckSpacingSeconds = 30;

constexpr std::array<std::string_view, 6> kFailingStatuses = {"error",          "failed",           "conflict",
                                                              "vendor_failed", "mapping_failed", "validation_failed"};

bool has_string(const nlohmann::json& item, const char* name) {
  if (!item.is_object()) return false;
  const auto found = item.find(name);
  return found != item.end() && found->is_string();
}

std::string item_key(const nlohmann::json& item, std::string_view connector) {
  const nlohmann::json identity = nlohmann::json::array({member_or_null(item, "id"), member_or_null(item, "updated_at"),
                                                         member_or_null(item, "status"),
                                                         member_or_null(item, "last_error")});
  return "cloud:" + std::string(connector) + ":" + sha256_hex(json::to_compact_json(identity));
}

std::string item_body(const nlohmann::json& item) {
  std::string status(json_str(item, "status"));
  std::replace(status.begin(), status.end(), '_', ' ');
  std::string body = "Invoice ";
  body.append(json_str(item, "document_number")).append(": ").append(status).append(". ");
  body.append(json_str(item, "last_error"));
  if (json_str(item, "year_scope") == "not_established") body += " Accounting year is not established.";
  return body;
}

std::string_view item_level(const nlohmann::json& item) {
  if (!json_str(item, "last_error").empty()) return "error";
  const std::string_view status = json_str(item, "status");
  const bool failing = std::find(kFailingStatuses.begin(), kFailingStatuses.end(), status) != kFailingStatuses.end();
  return failing ? "error" : "info";
}

}  // namespace

Result<bool> claim_activity_check(Workspace& workspace, std::string_view room_id) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  auto row = sqlite::query_row(db, "SELECT last_checked FROM tavrimeno_activity_check WHERE room_id=?", room_id);
  if (!row) return fail(row.error());
  const std::uint64_t now = activity_clock(workspace)();
  std::uint64_t elapsed = now;
  if (*row) {
    auto last = (*row)->integer(0);
    if (!last) return fail(last.error());
    const std::uint64_t last_checked = *last < 0 ? 0 : static_cast<std::uint64_t>(*last);
    // A clock that reads before the stored time counts as no time passed.
    elapsed = now < last_checked ? 0 : now - last_checked;
  }
  if (elapsed < kCheckSpacingSeconds) return false;

  auto upsert = db.prepare(
      "INSERT INTO tavrimeno_activity_check VALUES(?,?) ON CONFLICT(room_id) DO UPDATE SET "
      "last_checked=excluded.last_checked");
  if (!upsert) return fail(upsert.error());
  if (auto bound = upsert->bind_all(room_id, now); !bound) return fail(bound.error());
  if (auto done = upsert->run(); !done) return fail(done.error());
  return true;
}

Result<std::string> load_activity_cursor(Workspace& workspace, std::string_view room_id,
                                         std::string_view connector) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(),
                               "SELECT cursor FROM tavrimeno_activity_cursors WHERE room_id=? AND connector=?",
                               room_id, connector);
  if (!row) return fail(row.error());
  if (!*row) return std::string();
  return (*row)->text(0);
}

Result<void> record_connector_activity(Workspace& workspace, const nlohmann::json& items, std::string_view room_id,
                                       std::string_view connector, std::string_view next_cursor) {
  if (!items.is_array()) return fail(activity_record_incomplete());
  // The page and its cursor go together: a failure leaves neither.
  return in_one_transaction(workspace.store(), [&](sqlite::Database& db) -> Result<void> {
    RoomEventRecorder recorder(db);
    for (const nlohmann::json& item : items) {
      if (!has_string(item, "id") || !has_string(item, "updated_at")) return fail(activity_record_incomplete());
      auto recorded = recorder.record(room_id, item_key(item, connector), connector, item_level(item),
                                      json_str(item, "document_number"), item_body(item), item);
      if (!recorded) return fail(recorded.error());
    }
    auto upsert = db.prepare(
        "INSERT INTO tavrimeno_activity_cursors VALUES(?,?,?) ON CONFLICT(room_id,connector) DO UPDATE SET "
        "cursor=excluded.cursor");
    if (!upsert) return fail(upsert.error());
    if (auto bound = upsert->bind_all(room_id, connector, next_cursor); !bound) return fail(bound.error());
    return upsert->run();
  });
}

std::function<std::uint64_t()> activity_clock(const Workspace& workspace) {
  const auto& clock = workspace.activity_sync_settings().clock;
  if (clock) return clock;
  return [] { return unix_now(); };
}

}  // namespace tesmora::workspace
