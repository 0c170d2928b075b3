/*
 * Finds the room tied to the sync space and changes whether a phone's stored space list contains
 * that space. Both public functions take the store lock and work on the connection it guards. For
 * a change, set_access_locked checks the device, edits its list in memory and writes it back
 * inside one transaction, so a refused device or unreadable list ends the call before any write.
 */
#include "workspace/devices/phone_room_access.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/devices/device_interface_errors.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/rooms/room.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/sync_room.hpp"

namespace tesmora::workspace {

namespace {


// The spaces text of an approved phone; none when the device is unknown,
// revoked, of another kind or has no list. A device without an activity row
// counts as a phone, as the device list shows it.
Result<std::optional<std::string>> approved_phone_spaces(sqlite::Database& db, std::string_view device_id) {
  // No matching row and a row whose spaces column is null both end as an empty optional, so the
  // caller has one answer for them; a failed Result is left for database errors.
  auto row = sqlite::query_row(db,
                               "SELECT d.spaces FROM devices d LEFT JOIN device_activity a ON a.device_id=d.id "
                               "WHERE d.id=? AND d.revoked=0 AND COALESCE(a.kind,'phone')='phone'",
                               device_id);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return (*row)->optional_text(0);
}

Result<void> set_access_locked(sqlite::Database& db, std::string_view room_id, std::string_view device_id,
                               PhoneRoomAccess access, std::string_view policy) {
  // Immediate mode takes SQLite's write lock before the list is read, so no other connection can
  // change it between this read and the UPDATE.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());
  auto stored = approved_phone_spaces(db, device_id);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(approved_phone_missing());
  auto parsed = parse_device_spaces(**stored);
  if (!parsed) return fail(parsed.error());
  auto spaces = device_space_ids(*parsed);
  if (!spaces) return fail(spaces.error());

  const std::string_view sync_space = rooms::kSyncSpaceId;
  // Allowing twice adds one entry: ["a"] becomes ["a","tavrimeno-sync"] and stays so on the second
  // call, though the row and the policy are written again.
  if (access == PhoneRoomAccess::allow) {
    if (std::find(spaces->begin(), spaces->end(), sync_space) == spaces->end()) spaces->emplace_back(sync_space);
  } else {
    std::erase(*spaces, sync_space);
  }

  auto update = db.prepare("UPDATE devices SET spaces=? WHERE id=?");
  if (!update) return fail(update.error());
  if (auto bound = update->bind_all(json::to_compact_json(nlohmann::json(*spaces)), device_id); !bound) {
    return fail(bound.error());
  }
  if (auto ran = update->run(); !ran) return fail(ran.error());
  // Saved in the same transaction, so a failed policy write also undoes the new list. Removal
  // leaves the stored policy alone.
  if (access == PhoneRoomAccess::allow) {
    if (auto saved = set_phone_updates_locked(db, policy, room_id); !saved) return fail(saved.error());
  }
  // Any return before this point rolls the transaction back.
  return tx->commit();
}

}  // namespace

Result<std::string> find_pohoda_room(WorkspaceStore& store) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(),
                               "SELECT r.id FROM rooms r JOIN tavrimeno_rooms e ON e.room_id=r.id WHERE r.space_id=?",
                               rooms::kSyncSpaceId);
  if (!row) return fail(row.error());
  if (!*row) return fail(pohoda_room_required());
  return (*row)->text(0);
}

Result<void> set_phone_room_access(WorkspaceStore& store, std::string_view room_id, std::string_view device_id,
                                   PhoneRoomAccess access, std::string_view policy) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  return set_access_locked(lock->connection(), room_id, device_id, access, policy);
}

}  // namespace tesmora::workspace
