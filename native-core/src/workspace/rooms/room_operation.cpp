// Order of a message operation, and why:
//   1. the path, the operation id and the body are checked before the store
//      is touched, so a malformed request costs no lock;
//   2. under the store lock, in one immediate transaction: the room, then the
//      sender (a phone's last-seen time is written here, inside the
//      transaction), then the refusal of compute in the sync room, which
//      therefore holds even for an operation stored earlier;
//   3. the stored operation: same hash replays its reply, another hash is a
//      conflict. A replay rolls back, so not even the last-seen time stays;
//   4. the messages, then the operation record with the compact reply, then
//      COMMIT. Any failure before COMMIT rolls everything back.
// A stored "room/compute" therefore replays even after compute was switched
// off, and a refused attempt (`busy`, `compute_disabled`, `forbidden`)
// leaves no record, so the client may retry with the same operation id.
#include "workspace/rooms/room_operation.hpp"

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/ml/text_analysis.hpp"
#include "workspace/rooms/room_compute.hpp"
#include "workspace/rooms/room_errors.hpp"
#include "workspace/rooms/room_replies.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace::rooms {

namespace {

constexpr std::string_view kSendPath = "room/send";
constexpr std::string_view kComputePath = "room/compute";
constexpr std::string_view kComputeSenderId = "vexo";
constexpr std::string_view kComputeSenderName = "Vexo 1 \u00b7 laptop CPU";

struct StoredOperation {
  std::string request_hash;
  std::string result;
};

Result<std::optional<StoredOperation>> find_operation(sqlite::Database& db, std::string_view room_id,
                                                      std::string_view sender_id,
                                                      std::string_view operation_id) {
  auto row = sqlite::query_row(
      db, "SELECT request_hash,result FROM room_operations WHERE room_id=? AND sender_id=? AND operation_id=?",
      room_id, sender_id, operation_id);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<StoredOperation>();
  auto hash = (*row)->text(0);
  if (!hash) return fail(hash.error());
  auto result = (*row)->text(1);
  if (!result) return fail(result.error());
  return std::optional<StoredOperation>(StoredOperation{std::move(*hash), std::move(*result)});
}

Result<nlohmann::json> send_message(sqlite::Database& db, const Room& room, const RoomSender& sender,
                                    std::string_view body) {
  auto message = append_room_message(db, room.id, sender.id, sender.name, "message", body);
  if (!message) return fail(message.error());
  if (auto answered = answer_room_message(db, room.id, body); !answered) return fail(answered.error());
  return nlohmann::json{{"message", room_message_to_json(*message)}};
}

Result<nlohmann::json> compute_message(Workspace& workspace, sqlite::Database& db, const Room& room,
                                       const RoomSender& sender, std::string_view body) {
  if (!workspace.room_compute().enabled(room.id)) return fail(room_compute_off());
  auto permit = workspace.room_compute().try_take_permit();
  if (!permit) return fail(compute_busy());
  auto analysis = ml::analyse_note_text(body);
  auto request = append_room_message(db, room.id, sender.id, sender.name, "compute_request", body);
  if (!request) return fail(request.error());
  auto result = append_room_message(db, room.id, kComputeSenderId, kComputeSenderName, "compute_result",
                                    json::to_compact_json(analysis));
  if (!result) return fail(result.error());
  return nlohmann::json{{"analysis", std::move(analysis)},
                        {"message", room_message_to_json(*request)},
                        {"result", room_message_to_json(*result)}};
}

}  // namespace

std::string room_operation_hash(std::string_view path, std::string_view body) {
  std::string content = "{\"body\":";
  json::append_json_string(content, body);
  content += ",\"path\":";
  json::append_json_string(content, path);
  content += '}';
  return sha256_hex(content);
}

Result<nlohmann::json> prepare_room_operation(Workspace& workspace, std::string_view path, DeviceKey key,
                                              const nlohmann::json& data) {
  if (path != kSendPath && path != kComputePath) return fail(device_action_unavailable());
  const std::string_view operation_id = json_str(data, "operation_id");
  const std::string_view body = trim_unicode_whitespace(json_str(data, "body"));
  if (!is_client_id(operation_id) || body.empty() || count_scalar_values(body) > kMaxMessageScalars) {
    return fail(invalid_message());
  }
  return run_room_operation(workspace, data, key, path, operation_id, room_operation_hash(path, body), body);
}

Result<nlohmann::json> run_room_operation(Workspace& workspace, const nlohmann::json& data, DeviceKey key,
                                          std::string_view path, std::string_view operation_id,
                                          std::string_view request_hash, std::string_view body) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  // Dropping `tx` without a commit rolls back: every early return below.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());

  auto room = load_room(db, json_str(data, "room_id"));
  if (!room) return fail(room.error());
  auto sender = sender_in_room(db, *room, key, phone_not_in_room());
  if (!sender) return fail(sender.error());
  if (path == kComputePath && room->space_id == kSyncSpaceId) return fail(sync_room_compute_disabled());

  auto stored = find_operation(db, room->id, sender->id, operation_id);
  if (!stored) return fail(stored.error());
  if (*stored) {
    if ((*stored)->request_hash != request_hash) return fail(operation_conflict());
    auto reply = nlohmann::json::parse((*stored)->result, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded()) return fail(invalid_data());
    return reply;
  }

  auto reply = path == kSendPath ? send_message(db, *room, *sender, body)
                                 : compute_message(workspace, db, *room, *sender, body);
  if (!reply) return fail(reply.error());

  auto insert = db.prepare("INSERT INTO room_operations VALUES(?,?,?,?,?)");
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(room->id, sender->id, operation_id, request_hash,
                                    json::to_compact_json(*reply));
      !bound) {
    return fail(bound.error());
  }
  if (auto done = insert->run(); !done) return fail(done.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return reply;
}

}  // namespace tesmora::workspace::rooms
