// Every action runs these common steps in order, so a request with several
// faults gets the first one met:
//   1. store lock, "BEGIN IMMEDIATE";
//   2. the room must exist and admit the acting sender;
//   3. the file id must be a client id (start included);
//   4. start runs now; every other action loads the file, which must belong
//      to the requested room;
//   5. the action itself; "COMMIT" on success. Any failure drops the
//      transaction, which rolls back, so the database is as before.
#include "workspace/rooms/room_file_actions.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/rooms/room_errors.hpp"
#include "workspace/rooms/room_file.hpp"
#include "workspace/rooms/room_file_mime.hpp"
#include "workspace/rooms/room_file_store.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/store/store.hpp"
#include "workspace/store/store_queries.hpp"

namespace tesmora::workspace::rooms {

namespace {

constexpr std::size_t kMaxNameScalars = 180;

// The member `name` of `data` when it is a non-negative JSON integer.
std::optional<std::uint64_t> non_negative_member(const nlohmann::json& data, const char* name) {
  const nlohmann::json* member = find_json_member(data, name);
  if (member == nullptr) return std::nullopt;
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(member->get<std::int64_t>());
  }
  return std::nullopt;
}

// The declared name's last path segment ("/" or "\" separate), trimmed.
std::string_view clean_file_name(std::string_view declared) {
  const auto slash = declared.find_last_of("/\\");
  if (slash != std::string_view::npos) declared.remove_prefix(slash + 1);
  return trim_unicode_whitespace(declared);
}

// Hexadecimal digests compared without regard to letter case: a declaration
// in upper case names the same bytes as the lowercase digest we compute.
bool same_digest(std::string_view declared, std::string_view computed) {
  return declared.size() == computed.size() &&
         std::equal(declared.begin(), declared.end(), computed.begin(), [](char a, char b) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(a) == lower(b);
         });
}

// What every action after the common steps works on.
struct FileAction {
  sqlite::Database& db;
  const nlohmann::json& data;
  const RoomSender& sender;
  const RoomFile& file;
  bool is_sender;
  std::optional<std::uint64_t> position;
};

Result<nlohmann::json> start_file(sqlite::Database& db, const nlohmann::json& data, const RoomSender& sender,
                                  std::string_view room_id, std::string_view file_id) {
  const std::string_view name = clean_file_name(json_str(data, "name"));
  const auto size = non_negative_member(data, "size");
  if (!size || *size > static_cast<std::uint64_t>(kMaxRoomFileBytes)) return fail(file_too_large());
  const auto file_size = static_cast<std::int64_t>(*size);
  const std::string_view declared_sha256 = json_str(data, "sha256");
  // A name with a bidirectional formatting character can show as another
  // name than it is ("a\u202Egnp.exe" reads "aexe.png"), so it is refused
  // like a name with a control character.
  if (name.empty() || count_scalar_values(name) > kMaxNameScalars || has_control_character(name) ||
      has_bidi_control(name) || !is_hex64_any_case(declared_sha256)) {
    return fail(invalid_file_declaration());
  }
  // Kept in the lower case we compute, so every reader may compare bytes.
  const std::string sha256 = ascii_lowercase(declared_sha256);

  auto existing = find_room_file(db, file_id);
  if (!existing) return fail(existing.error());
  if (*existing) {
    const RoomFile& file = **existing;
    if (file.room_id != room_id || file.sender_id != sender.id || file.name != name || file.size != file_size ||
        !same_digest(file.sha256, sha256)) {
      return fail(file_identity_conflict());
    }
    return room_file_progress(db, file);
  }

  auto usage = room_file_usage(db, room_id);
  if (!usage) return fail(usage.error());
  if (usage->bytes + file_size > kRoomQuotaBytes || usage->files >= kRoomMaxFiles) return fail(room_quota());

  auto insert = db.prepare(
      "INSERT INTO room_files(id,room_id,sender_id,sender_name,name,mime,size,sha256,created_at) "
      "VALUES(?,?,?,?,?,?,?,?,?)");
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(file_id, room_id, sender.id, sender.name, name, room_file_mime(name),
                                    file_size, sha256, now_rfc3339());
      !bound) {
    return fail(bound.error());
  }
  if (auto done = insert->run(); !done) return fail(done.error());
  auto file = load_room_file(db, file_id);
  if (!file) return fail(file.error());
  return room_file_progress(db, *file);
}

Result<nlohmann::json> put_chunk(const FileAction& action) {
  const RoomFile& file = action.file;
  if (!action.is_sender) return fail(not_file_sender());
  const auto chunks = static_cast<std::uint64_t>(room_file_chunk_count(file.size));
  if (!action.position || *action.position >= chunks) return fail(chunk_outside_file());
  const auto position = static_cast<std::int64_t>(*action.position);

  // The length is checked before decoding, so an oversized text costs no
  // decoding work. Base64 is ASCII, so a text within the limit in bytes is
  // within it in characters; only a longer one needs counting.
  const std::string_view text = json_str(action.data, "bytes");
  if (text.size() > kMaxChunkBase64Chars && count_scalar_values(text) > kMaxChunkBase64Chars) {
    return fail(chunk_too_large());
  }
  const auto bytes = base64_decode(text);
  if (!bytes) return fail(chunk_not_base64());
  if (static_cast<std::int64_t>(bytes->size()) != room_file_chunk_length(file.size, position)) {
    return fail(chunk_length_mismatch());
  }

  auto stored = room_file_chunk(action.db, file.id, position);
  if (!stored) return fail(stored.error());
  const nlohmann::json reply{{"position", position}, {"stored", true}};
  if (*stored) {
    if (**stored != *bytes) return fail(chunk_replaced());
    return reply;
  }
  if (file.status == kFileReady) return fail(file_already_complete());
  auto insert = action.db.prepare("INSERT INTO room_file_chunks VALUES(?,?,?)");
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(file.id, position, sqlite::Blob{*bytes}); !bound) return fail(bound.error());
  if (auto done = insert->run(); !done) return fail(done.error());
  return reply;
}

Result<nlohmann::json> get_chunk(const FileAction& action) {
  const RoomFile& file = action.file;
  if (file.status != kFileReady) return fail(file_not_ready());
  if (file.size == 0) return nlohmann::json{{"bytes", ""}, {"file", room_file_to_json(file)}, {"position", 0}};
  // An absent position, or one beyond the signed 64-bit range, finds no chunk.
  const std::int64_t position =
      action.position && *action.position <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
          ? static_cast<std::int64_t>(*action.position)
          : -1;
  auto chunk = room_file_chunk_base64(action.db, file.id, position);
  if (!chunk) return fail(chunk.error());
  if (!*chunk) return fail(chunk_not_found());
  return nlohmann::json{{"bytes", std::move(**chunk)}, {"file", room_file_to_json(file)}, {"position", position}};
}

Result<nlohmann::json> file_status(const FileAction& action) {
  if (!action.is_sender && action.file.status != kFileReady) return fail(upload_of_another_device());
  return room_file_progress(action.db, action.file);
}

Result<nlohmann::json> finish_file(const FileAction& action) {
  const RoomFile& file = action.file;
  if (!action.is_sender) return fail(not_file_sender());

  // A finished file answers its first completion again and posts nothing.
  auto stored = room_file_message(action.db, file.id);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(file_not_found());
  if ((*stored)->message) {
    auto reply = nlohmann::json::parse(*(*stored)->message, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded()) return fail(invalid_data());
    return reply;
  }

  // The stored chunks are hashed in order as they are read; the checks are
  // those of assembling the whole file (every position, the exact total).
  auto digest = room_file_sha256_hex(action.db, file.id, file.size);
  if (!digest) return fail(digest.error());
  if (!same_digest(file.sha256, *digest)) return fail(file_hash_mismatch());

  RoomFile ready = file;
  ready.status = kFileReady;
  auto ready_json = room_file_to_json(ready);
  auto message = append_room_message(action.db, file.room_id, action.sender.id, action.sender.name,
                                     "attachment", json::to_compact_json(ready_json));
  if (!message) return fail(message.error());
  nlohmann::json reply{{"file", std::move(ready_json)}, {"message", room_message_to_json(*message)}};
  auto update = action.db.prepare("UPDATE room_files SET status='ready',message=? WHERE id=?");
  if (!update) return fail(update.error());
  if (auto bound = update->bind_all(json::to_compact_json(reply), file.id); !bound) return fail(bound.error());
  if (auto done = update->run(); !done) return fail(done.error());
  return reply;
}

Result<nlohmann::json> run_action(sqlite::Database& db, std::string_view path, DeviceKey key,
                                  const nlohmann::json& data) {
  const std::string_view room_id = json_str(data, "room_id");
  auto sender = resolve_room_sender(db, room_id, key);
  if (!sender) return fail(sender.error());
  const std::string_view file_id = json_str(data, "file_id");
  if (!is_client_id(file_id)) return fail(invalid_file_identity());
  if (path == "room/file/start") return start_file(db, data, *sender, room_id, file_id);

  auto file = load_room_file(db, file_id);
  if (!file) return fail(file.error());
  if (file->room_id != room_id) return fail(file_in_other_room());
  const FileAction action{db, data, *sender, *file, file->sender_id == sender->id,
                          non_negative_member(data, "position")};
  if (path == "room/file/put") return put_chunk(action);
  if (path == "room/file/get") return get_chunk(action);
  if (path == "room/file/status") return file_status(action);
  if (path == "room/file/finish") return finish_file(action);
  return fail(file_action_unavailable());
}

}  // namespace

Result<nlohmann::json> handle_room_file_action(WorkspaceStore& store, std::string_view path, DeviceKey key,
                                               const nlohmann::json& data) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());
  auto reply = run_action(db, path, key, data);
  if (!reply) return reply;  // dropping `tx` rolls back
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return reply;
}

Result<nlohmann::json> run_room_file_action(WorkspaceStore& store, std::string_view path, DeviceKey key,
                                            const nlohmann::json& data) {
  return handle_room_file_action(store, path, key, data);
}

}  // namespace tesmora::workspace::rooms
