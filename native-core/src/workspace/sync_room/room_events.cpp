/*
 * Records room events and reads them back as JSON. RoomEventRecorder does the writing: it looks
 * for the key, reads the phone policy, posts the room message and inserts the row that names that
 * message, keeping its own three statements prepared between calls. The money and health functions
 * go through in_one_transaction, so message and row stay or vanish together. Functions that take a
 * database depend on the lock and transaction of their caller.
 */
#include "workspace/sync_room/room_events.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"
#include "platform/random.hpp"
#include "sqlite/database.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/sync_room_errors.hpp"

namespace tesmora::workspace {

namespace {

// Details are written by this program; a receipt inside one nests at most
// 124 levels, so this cap only refuses text nobody here wrote.
constexpr std::size_t kMaxDetailDepth = 128;

// Prepares `sql` into `slot` on first use, else resets it for another run.
Result<sqlite::Statement*> statement(sqlite::Database& db, std::optional<sqlite::Statement>& slot,
                                     std::string_view sql) {
  // `sql` counts only on the first call; later calls run whatever the slot already holds, so each
  // slot must serve one SQL text. The reset also readies a statement whose last use returned early
  // on an error, and the insert, which record() does not reset itself.
  if (!slot) {
    auto prepared = db.prepare(sql);
    if (!prepared) return fail(prepared.error());
    slot.emplace(std::move(*prepared));
  } else if (auto reset = slot->reset(); !reset) {
    return fail(reset.error());
  }
  // The pointer leads into the caller's optional, so it is valid only while that slot lives and
  // keeps its statement.
  return &*slot;
}

// Any other policy text keeps the event off the phone until share_room_event sets `mobile`. Under
// "errors", level "error" is shown while "info" and "success" are not.
bool shown_on_phone(std::string_view policy, std::string_view level) {
  return policy == "all" || (policy == "errors" && level == "error");
}

Result<nlohmann::json> event_from_row(const sqlite::Statement& row) {
  // The indexes 0 to 7 follow the column order of the SELECT in load_recent_room_events; change
  // both together.
  auto id = row.text(0);
  auto connector = row.text(1);
  auto level = row.text(2);
  auto document = row.text(3);
  auto body = row.text(4);
  auto detail_text = row.text(5);
  auto mobile = row.integer(6);
  auto created_at = row.text(7);
  if (!id || !connector || !level || !document || !body || !detail_text || !mobile || !created_at) {
    return fail(storage_error());
  }
  // Unlike an unreadable column, which fails the row, detail text that does not parse only becomes
  // null, so the event can still be listed.
  auto detail = json::parse_strict(*detail_text, kMaxDetailDepth);
  return nlohmann::json{{"body", std::move(*body)},
                        {"connector", std::move(*connector)},
                        {"created_at", std::move(*created_at)},
                        {"detail", detail ? std::move(*detail) : nlohmann::json(nullptr)},
                        {"document", std::move(*document)},
                        {"id", std::move(*id)},
                        {"level", std::move(*level)},
                        {"shared_with_phone", *mobile != 0}};
}

}  // namespace

Result<void> in_one_transaction(WorkspaceStore& store, const std::function<Result<void>(sqlite::Database&)>& record) {
  // Declared before the transaction, so it is destroyed after it: on an early return the
  // transaction ends while the store is still locked.
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // Immediate mode takes SQLite's write lock at the start, so no other connection can write
  // between the reads `record` makes, such as the key lookup, and its inserts.
  auto tx = sqlite::Transaction::begin(lock->connection(), sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());
  if (auto recorded = record(lock->connection()); !recorded) return fail(recorded.error());
  return tx->commit();
}

Result<void> record_events_in_one_transaction(WorkspaceStore& store,
                                              const std::function<Result<void>(RoomEventRecorder&)>& record) {
  return in_one_transaction(store, [&record](sqlite::Database& db) {
    RoomEventRecorder recorder(db);
    return record(recorder);
  });
}

// The fallback affects the shown name only; record() still builds the sender id from the
// connector's own text.
std::string_view event_persona_name(std::string_view connector) {
  if (connector == "money_s3") return "Money S3";
  if (connector == "pohoda") return "Pohoda";
  return "Files";
}

Result<bool> RoomEventRecorder::has(std::string_view room_id, std::string_view event_key) {
  auto exists = statement(db_, exists_,
                          "SELECT EXISTS(SELECT 1 FROM tavrimeno_room_events WHERE room_id=? AND event_key=?)");
  if (!exists) return fail(exists.error());
  if (auto bound = (*exists)->bind_all(room_id, event_key); !bound) return fail(bound.error());
  auto row = (*exists)->step();
  if (!row) return fail(row.error());
  // SELECT EXISTS gives one row holding 0 or 1, so a missing row is a fault and must not be read
  // as "not recorded".
  if (!*row) return fail(storage_error());
  // Read before the reset below, which ends the current row.
  auto found = (*exists)->integer(0);
  if (!found) return fail(found.error());
  (void)(*exists)->reset();
  return *found != 0;
}

Result<void> RoomEventRecorder::record(std::string_view room_id, std::string_view event_key,
                                       std::string_view connector, std::string_view level,
                                       std::string_view document, std::string_view body,
                                       const nlohmann::json& detail) {
  // 1. A key recorded before ends the call, before the room is looked at.
  auto recorded = has(room_id, event_key);
  // A failed lookup must stop here: taken as "not recorded", it could post the same message a
  // second time.
  if (!recorded) return fail(recorded.error());
  if (*recorded) return {};
  // 2. The policy decides whether the phone shows the event.
  bool mobile = false;
  {
    auto policy = statement(db_, policy_, "SELECT phone_updates FROM tavrimeno_rooms WHERE room_id=?");
    if (!policy) return fail(policy.error());
    if (auto bound = (*policy)->bind_all(room_id); !bound) return fail(bound.error());
    auto row = (*policy)->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(sync_room_missing());
    auto text = (*policy)->text(0);
    if (!text) return fail(text.error());
    (void)(*policy)->reset();
    mobile = shown_on_phone(*text, level);
  }
  // 3. The message first, so the row can name it.
  const std::string sender_id = std::string(kPersonaPrefix) + std::string(connector);
  // For "pohoda" the sender id is "tavrimeno:pohoda" and the sender name "Pohoda". The returned id
  // goes into the row below.
  auto message = rooms::append_room_message(db_, room_id, sender_id, event_persona_name(connector), "message", body);
  if (!message) return fail(message.error());
  auto id = random_id();
  if (!id) return fail(id.error());
  auto insert = statement(db_, insert_, "INSERT INTO tavrimeno_room_events VALUES(?,?,?,?,?,?,?,?,?,?,?)");
  if (!insert) return fail(insert.error());
  // The INSERT names no columns, so these eleven values must stand in the table's column order. A
  // column added or moved there needs the same change here and in the placeholders.
  if (auto bound = (*insert)->bind_all(*id, room_id, event_key, connector, level, document, body,
                                       json::to_compact_json(detail), message->id, mobile ? 1 : 0, now_rfc3339());
      !bound) {
    return fail(bound.error());
  }
  return (*insert)->run();
}

Result<void> record_room_event(sqlite::Database& db, std::string_view room_id, std::string_view event_key,
                               std::string_view connector, std::string_view level, std::string_view document,
                               std::string_view body, const nlohmann::json& detail) {
  // The recorder lasts for this one call, so its statements are prepared anew each time; a loop
  // should hold its own recorder.
  RoomEventRecorder recorder(db);
  return recorder.record(room_id, event_key, connector, level, document, body, detail);
}

Result<nlohmann::json> load_recent_room_events(sqlite::Database& db, std::string_view room_id) {
  // Ordering by rowid keeps insertion order even for events with the same created_at. With rowids
  // 1 to 130 all in this room, rows 130 down to 31 come back.
  auto stmt = db.prepare(
      "SELECT id,connector,level,document,body,detail,mobile,created_at FROM tavrimeno_room_events "
      "WHERE room_id=? ORDER BY rowid DESC LIMIT 100");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(room_id); !bound) return fail(bound.error());
  // Starts as an array, so a room without events answers [] and not null.
  nlohmann::json events = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto event = event_from_row(row);
    if (!event) return fail(event.error());
    events.push_back(std::move(*event));
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return events;
}

Result<nlohmann::json> list_room_events(WorkspaceStore& store, std::string_view room_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  return load_recent_room_events(lock->connection(), room_id);
}

Result<void> share_room_event(WorkspaceStore& store, std::string_view room_id, const nlohmann::json& data) {
  const std::string_view event_id = json_str(data, "event_id");
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  // RETURNING counts the changed rows: the ids are unique, so one row or none.
  auto update = db.prepare("UPDATE tavrimeno_room_events SET mobile=1 WHERE room_id=? AND id=? RETURNING 1");
  if (!update) return fail(update.error());
  if (auto bound = update->bind_all(room_id, event_id); !bound) return fail(bound.error());
  int changed = 0;
  // Stepping through the returned rows is what runs the update, so this loop is needed for more
  // than the count.
  auto read_rows = sqlite::for_each_row(*update, [&](const sqlite::Statement&) -> Result<void> {
    ++changed;
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  // The WHERE clause does not test `mobile`, so an event already shown still counts as 1 and
  // succeeds. An id that belongs to another room counts 0.
  if (changed != 1) return fail(event_missing());
  return {};
}

Result<void> record_money_failure_event(WorkspaceStore& store, std::string_view room_id,
                                        std::string_view fingerprint, const Error& error, std::string_view action) {
  // Action and code are not part of the key: a second failure with the same fingerprint writes
  // nothing, even if they differ.
  const nlohmann::json detail{{"action", action}, {"code", error.code}};
  return in_one_transaction(store, [&](sqlite::Database& db) {
    return record_room_event(db, room_id, "money-error:" + std::string(fingerprint), "money_s3", "error",
                             "Transfer", error.message, detail);
  });
}

Result<void> record_connector_health_event(WorkspaceStore& store, std::string_view room_id,
                                           std::string_view last_error, std::string_view connector,
                                           std::uint32_t accounting_year) {
  const nlohmann::json detail{{"accounting_year", accounting_year}, {"source", "Tavrimeno connector health"}};
  // Hashing gives a key of fixed length for an error text of any length. The year is left out, so
  // the same text reported for another year adds no event, while a changed text does.
  const std::string key = "health:" + std::string(connector) + ":" + sha256_hex(last_error);
  return in_one_transaction(store, [&](sqlite::Database& db) {
    return record_room_event(db, room_id, key, connector, "error", "Connection", last_error, detail);
  });
}

}  // namespace tesmora::workspace
