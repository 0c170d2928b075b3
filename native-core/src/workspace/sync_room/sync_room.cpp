/*
 * Stores and reads the sync room's row, and opens the room's space to phones. A room has to be
 * created before it can be bound, and load_sync_room_context() gives a context only once the
 * binding matches the account. Both sync_room_id() and load_sync_room_context() go through
 * first_room_row(), while the other functions find their row by the room id they are given.
 * Results leave as owned strings or JSON, so they stay usable after the store lock is released.
 */
#include "workspace/sync_room/sync_room.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/compact_writer.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/rooms/room.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/sync_room_errors.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// The first row is the sync room; rowid keeps the insertion order.
constexpr std::string_view kFirstRoomQuery =
    "SELECT room_id,scope,company_id,accounting_year FROM tavrimeno_rooms ORDER BY rowid LIMIT 1";

// The year stays 64 bits wide, as the column is read; load_sync_room_context() checks the range
// before narrowing it.
struct RoomRow {
  std::string room_id;
  std::string scope;
  std::string company_id;
  std::int64_t accounting_year = 0;
};

// Tells two failures apart: an empty table answers sync_room_missing, while a row with an
// unreadable column answers storage_error.
Result<RoomRow> first_room_row(const Workspace& workspace) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  // Declared after the lock, so the row is destroyed before the lock is released on each way out.
  auto row = sqlite::query_row(lock->connection(), kFirstRoomQuery);
  if (!row) return fail(row.error());
  if (!*row) return fail(sync_room_missing());
  auto room_id = (*row)->text(0);
  auto scope = (*row)->text(1);
  auto company_id = (*row)->text(2);
  auto year = (*row)->integer(3);
  if (!room_id || !scope || !company_id || !year) return fail(storage_error());
  return RoomRow{std::move(*room_id), std::move(*scope), std::move(*company_id), *year};
}

// The caller holds the store lock. Each step inserts only what is missing, so a repeated call
// walks the same path and ends at the same room. The commit comes last, so a return before it
// leaves the transaction uncommitted.
Result<std::string> create_sync_room_locked(sqlite::Database& db) {
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());
  if (auto done = db.execute("INSERT OR IGNORE INTO spaces VALUES('tavrimeno-sync','Tavrimeno sync')"); !done) {
    return fail(done.error());
  }
  // The id is drawn even when the space has its room already; the insert is
  // then ignored and the new id discarded.
  auto id = random_id();
  if (!id) return fail(id.error());
  auto room = db.prepare("INSERT OR IGNORE INTO rooms VALUES(?,'tavrimeno-sync','tavrimeno-sync',?)");
  if (!room) return fail(room.error());
  if (auto ran = room->bind_all(*id, now_rfc3339()); !ran) return fail(ran.error());
  if (auto ran = room->run(); !ran) return fail(ran.error());
  // Reads the id back by space instead of trusting the drawn one. If the first call stored A and a
  // second call draws B, B is ignored and this still finds A.
  auto row = sqlite::query_row(db, "SELECT id FROM rooms WHERE space_id='tavrimeno-sync'");
  if (!row) return fail(row.error());
  if (!*row) return fail(storage_error());
  auto room_id = (*row)->text(0);
  if (!room_id) return fail(room_id.error());
  // room_id owns its text by now, so the row can be dropped before the next write and the commit.
  row->reset();
  // Names only room_id, so a new row takes the table's defaults for the other columns. For a room
  // that has its row, the insert is ignored and the stored values stay.
  auto settings = db.prepare("INSERT OR IGNORE INTO tavrimeno_rooms(room_id) VALUES(?)");
  if (!settings) return fail(settings.error());
  if (auto ran = settings->bind_all(*room_id); !ran) return fail(ran.error());
  if (auto ran = settings->run(); !ran) return fail(ran.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  return std::move(*room_id);
}

}  // namespace

Result<nlohmann::json> create_sync_room(Workspace& workspace) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto room_id = create_sync_room_locked(lock->connection());
  if (!room_id) return fail(room_id.error());
  // The SQL above spells the space id out while the answer takes it from the constant, so the two
  // must be changed together.
  return nlohmann::json{{"room_id", std::move(*room_id)}, {"space_id", rooms::kSyncSpaceId}};
}

// Does not look at the binding, so it also answers for a room that is still unbound;
// bind_room_to_company() needs that for the first binding.
Result<std::string> sync_room_id(const Workspace& workspace) {
  auto room = first_room_row(workspace);
  if (!room) return fail(room.error());
  return std::move(room->room_id);
}

Result<SyncRoomContext> load_sync_room_context(const Workspace& workspace,
                                               const tavrimeno::AccountContext& account) {
  auto room = first_room_row(workspace);
  if (!room) return fail(room.error());
  // A fresh row has an empty company and fails here even before its scope matters.
  if (room->scope != tavrimeno::account_scope_key(account) || room->company_id.empty()) {
    return fail(sync_company_required());
  }
  // Must come before the cast below, which would wrap silently: 4294969322 would turn into 2026,
  // and -1 into 4294967295.
  if (room->accounting_year < 0 || room->accounting_year > std::numeric_limits<std::uint32_t>::max()) {
    return fail(storage_error());
  }
  return SyncRoomContext{std::move(room->room_id), std::move(room->company_id),
                         static_cast<std::uint32_t>(room->accounting_year)};
}

// Works for bound and unbound rooms alike, and passes the year on as stored, without the range
// check of load_sync_room_context().
Result<nlohmann::json> read_room_settings(const Workspace& workspace, std::string_view room_id) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(),
                               "SELECT company_id,accounting_year,phone_updates,scope FROM tavrimeno_rooms "
                               "WHERE room_id=?",
                               room_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(storage_error());
  auto company_id = (*row)->text(0);
  auto year = (*row)->integer(1);
  auto phone_updates = (*row)->text(2);
  auto scope = (*row)->text(3);
  if (!company_id || !year || !phone_updates || !scope) return fail(storage_error());
  return nlohmann::json{{"accounting_year", *year},
                        {"company_id", std::move(*company_id)},
                        {"phone_updates", std::move(*phone_updates)},
                        {"scope", std::move(*scope)}};
}

Result<void> bind_sync_room(Workspace& workspace, std::string_view room_id, const tavrimeno::AccountContext& account,
                            std::string_view company_id, std::int64_t accounting_year) {
  const std::string scope = tavrimeno::account_scope_key(account);
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  {
    // The block ends the row's life before the UPDATE on the same table is prepared.
    auto row = sqlite::query_row(db, "SELECT scope,company_id,accounting_year FROM tavrimeno_rooms WHERE room_id=?",
                                 room_id);
    if (!row) return fail(row.error());
    if (!*row) return fail(storage_error());
    auto stored_scope = (*row)->text(0);
    auto stored_company = (*row)->text(1);
    auto stored_year = (*row)->integer(2);
    if (!stored_scope || !stored_company || !stored_year) return fail(storage_error());
    // The company alone decides whether the room is bound, so an empty `company_id` written below
    // would leave the room open to another binding.
    const bool bound = !stored_company->empty();
    // With company "c1" and year 2026 stored, a request for "c1" and 2027 is refused, while "c1"
    // and 2026 under the same scope passes and rewrites equal values.
    if (bound && (*stored_scope != scope || *stored_company != company_id || *stored_year != accounting_year)) {
      return fail(sync_scope_immutable());
    }
  }
  auto update = db.prepare("UPDATE tavrimeno_rooms SET scope=?,company_id=?,accounting_year=? WHERE room_id=?");
  if (!update) return fail(update.error());
  if (auto bound = update->bind_all(scope, company_id, accounting_year, room_id); !bound) return fail(bound.error());
  return update->run();
}

Result<void> set_phone_updates(Workspace& workspace, std::string_view policy, std::string_view room_id) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  return set_phone_updates_locked(lock->connection(), policy, room_id);
}

// Takes no lock and opens no transaction; both are up to the caller. SQLite does not count an
// UPDATE that matches no row as an error, so no missing-room error is raised here.
Result<void> set_phone_updates_locked(sqlite::Database& db, std::string_view policy, std::string_view room_id) {
  auto update = db.prepare("UPDATE tavrimeno_rooms SET phone_updates=? WHERE room_id=?");
  if (!update) return fail(update.error());
  if (auto bound = update->bind_all(policy, room_id); !bound) return fail(bound.error());
  return update->run();
}

// Reads the phone's list, extends it and writes it back in one hold of the store lock, so two
// grants through this function cannot overwrite each other's entry.
Result<void> grant_sync_room_to_phone(Workspace& workspace, std::string_view room_id, std::string_view device_id) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  auto room = rooms::load_room(db, room_id);
  if (!room) return fail(room.error());
  std::string stored;
  {
    auto row = sqlite::query_row(db, "SELECT spaces FROM devices WHERE id=? AND revoked=0", device_id);
    if (!row) return fail(row.error());
    if (!*row) return fail(device_missing());
    auto text = (*row)->text(0);
    if (!text) return fail(text.error());
    stored = std::move(*text);
  }
  auto parsed = parse_device_spaces(stored);
  if (!parsed) return fail(parsed.error());
  // Only a list of space ids can be extended; anything else in the column
  // would be rewritten into a value no reader understands.
  auto spaces = device_space_ids(*parsed);
  if (!spaces) return fail(spaces.error());
  // A stored ["a"] becomes ["a","b"] for a room in space "b"; granting again finds "b" and writes
  // the same list.
  if (std::find(spaces->begin(), spaces->end(), room->space_id) == spaces->end()) {
    spaces->push_back(room->space_id);
  }
  auto update = db.prepare("UPDATE devices SET spaces=? WHERE id=? AND revoked=0");
  if (!update) return fail(update.error());
  if (auto bound = update->bind_all(json::to_compact_json(nlohmann::json(*spaces)), device_id); !bound) {
    return fail(bound.error());
  }
  return update->run();
}

}  // namespace tesmora::workspace
