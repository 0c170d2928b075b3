// Room events: what happened to the documents of the sync room, each one row
// of `tavrimeno_room_events` plus one message in the room posted by the
// persona of the connector concerned. An event key is recorded at most once
// per room, so producers may rescan the same state as often as they like.
//
// Row: id (random_id), room_id, event_key, connector ("files", "money_s3",
// "pohoda", or any other text kept as is), level ("info", "success",
// "error"), document, body (the posted sentence), detail (compact JSON text,
// keys sorted), message_id (the posted message), mobile (1 when the phone
// shows it), created_at (RFC 3339, milliseconds, "Z"). Rowid order is event
// order. An event never changes afterwards, except `mobile` going 0 -> 1.
//
// Event JSON form, keys sorted: {"body", "connector", "created_at",
// "detail" (the stored text read back strictly; null when unreadable),
// "document", "id", "level", "shared_with_phone"}.
//
// Functions taking a `sqlite::Database&` run on a connection whose store lock
// the caller holds, inside the caller's transaction when it has one, and open
// none of their own. Those taking a `WorkspaceStore&` take the store lock
// themselves. Any thread may call them; errors are values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "sqlite/statement.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace {

class WorkspaceStore;  // workspace/store/store.hpp
class RoomEventRecorder;

// "tavrimeno:" + connector, the prefix that marks a message of the program.
inline constexpr std::string_view kPersonaPrefix = "tavrimeno:";

// Runs `record` on the locked store inside one immediate transaction,
// committed only when it succeeded; on error nothing of it stays. Errors:
// `store_locked`, `storage_error`, those of `record`.
[[nodiscard]] Result<void> in_one_transaction(WorkspaceStore& store,
                                              const std::function<Result<void>(sqlite::Database&)>& record);

// in_one_transaction with one RoomEventRecorder on the locked connection
// handed to `record`; the recorder is gone before the commit. Errors: those
// of in_one_transaction.
[[nodiscard]] Result<void> record_events_in_one_transaction(
    WorkspaceStore& store, const std::function<Result<void>(RoomEventRecorder&)>& record);

// The sender name of an event's message: "Money S3" for "money_s3",
// "Pohoda" for "pohoda", "Files" for any other connector text. (The room's
// answers name their persona with persona_name of conversation.hpp, which
// agrees on the three connectors.)
std::string_view event_persona_name(std::string_view connector);

// Records many events on one connection, reusing its statements; for
// producers that record in a loop. Lives no longer than the store lock hold
// it was made in.
class RoomEventRecorder {
 public:
  explicit RoomEventRecorder(sqlite::Database& db) : db_(db) {}
  RoomEventRecorder(const RoomEventRecorder&) = delete;
  RoomEventRecorder& operator=(const RoomEventRecorder&) = delete;

  // True when the room has recorded `event_key`: a producer may skip
  // building an event it would not record. Error: `storage_error`.
  [[nodiscard]] Result<bool> has(std::string_view room_id, std::string_view event_key);

  // record_room_event() below.
  [[nodiscard]] Result<void> record(std::string_view room_id, std::string_view event_key, std::string_view connector,
                                    std::string_view level, std::string_view document, std::string_view body,
                                    const nlohmann::json& detail);

 private:
  sqlite::Database& db_;
  std::optional<sqlite::Statement> exists_;
  std::optional<sqlite::Statement> policy_;
  std::optional<sqlite::Statement> insert_;
};

// Records one event unless the room has `event_key` already (then nothing
// is written and the call succeeds). Otherwise, in this order: reads the
// room's phone update policy (mobile is 1 for "all", and for "errors" when
// level is exactly "error"), posts the body as the persona's room message,
// then inserts the row. Errors: sync_room_missing when the room has no
// `tavrimeno_rooms` row (nothing written), the message post's errors,
// `random_unavailable`, `storage_error`. Without a transaction of the
// caller, a failed row insert leaves the message posted.
[[nodiscard]] Result<void> record_room_event(sqlite::Database& db, std::string_view room_id,
                                             std::string_view event_key, std::string_view connector,
                                             std::string_view level, std::string_view document,
                                             std::string_view body, const nlohmann::json& detail);

// The room's newest 100 events, newest first, as a JSON array of event
// objects. Error: `storage_error`.
[[nodiscard]] Result<nlohmann::json> load_recent_room_events(sqlite::Database& db, std::string_view room_id);

// load_recent_room_events() under the store lock. Errors: also `store_locked`.
[[nodiscard]] Result<nlohmann::json> list_room_events(WorkspaceStore& store, std::string_view room_id);

// Shows the event data["event_id"] of the room on the phone (already shown:
// still a success). Errors: event_missing "Choose an update from this Room."
// when the room has no such event (nothing changes), `store_locked`,
// `storage_error`.
[[nodiscard]] Result<void> share_room_event(WorkspaceStore& store, std::string_view room_id,
                                            const nlohmann::json& data);

// One Money S3 event for a failed action, once per `fingerprint`: key
// "money-error:" + fingerprint, level "error", document "Transfer", the
// error's message as body, detail {"action", "code"}. One transaction.
// Errors: those of record_room_event, `store_locked`; nothing stays on error.
[[nodiscard]] Result<void> record_money_failure_event(WorkspaceStore& store, std::string_view room_id,
                                                      std::string_view fingerprint, const Error& error,
                                                      std::string_view action);

// One event for a connector's reported fault, once per connector and text:
// key "health:" + connector + ":" + sha256_hex(last_error), level "error",
// document "Connection", detail {"accounting_year", "source"}. One
// transaction. Errors as record_money_failure_event.
[[nodiscard]] Result<void> record_connector_health_event(WorkspaceStore& store, std::string_view room_id,
                                                         std::string_view last_error, std::string_view connector,
                                                         std::uint32_t accounting_year);

}  // namespace tesmora::workspace
