/*
 * Reads the first stored room and answers either its id alone or its id, company and year for a
 * given account. Both public functions go through first_room_row, which runs the query under the
 * store lock and copies the columns out. The lock is released when it returns, so the account and
 * year checks work on that copy.
 */
#include "workspace/tavrimeno_room/sync_room.hpp"

#include <limits>

#include "sqlite/statement.hpp"
#include "workspace/store.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// The first row is the sync room; rowid keeps the insertion order.
constexpr std::string_view kFirstRoomQuery =
    "SELECT room_id,scope,company_id,accounting_year FROM tavrimeno_rooms ORDER BY rowid LIMIT 1";

Error sync_room_missing() { return Error{"sync_room_missing", "Create the Tavrimeno sync Room first."}; }

Error sync_company_required() {
  return Error{"sync_company_required", "Select this account's company and accounting year for the Room first."};
}

// The row as stored, before its values are checked. The year stays a signed 64-bit number so that
// an out-of-range value survives until load_sync_room_context tests it.
struct RoomRow {
  std::string room_id;
  std::string scope;
  std::string company_id;
  std::int64_t accounting_year = 0;
};

Result<RoomRow> first_room_row(const Workspace& workspace) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(), kFirstRoomQuery);
  if (!row) return fail(row.error());
  // The result has two layers: a failed query was answered above, while an empty inner value means
  // the table has no row.
  if (!*row) return fail(sync_room_missing());
  RoomRow room;
  auto room_id = (*row)->text(0);
  auto scope = (*row)->text(1);
  auto company_id = (*row)->text(2);
  auto year = (*row)->integer(3);
  if (!room_id || !scope || !company_id || !year) return fail(storage_error());
  return RoomRow{std::move(*room_id), std::move(*scope), std::move(*company_id), *year};
}

}  // namespace

Result<std::string> sync_room_id(const Workspace& workspace) {
  auto room = first_room_row(workspace);
  if (!room) return fail(room.error());
  return std::move(room->room_id);
}

Result<SyncRoomContext> load_sync_room_context(const Workspace& workspace,
                                               const tavrimeno::AccountContext& account) {
  auto room = first_room_row(workspace);
  if (!room) return fail(room.error());
  if (room->scope != tavrimeno::account_scope_key(account) || room->company_id.empty()) {
    return fail(sync_company_required());
  }
  // Tested before the cast, which would wrap: 4294967296 would become year 0 and -1 would become
  // 4294967295.
  if (room->accounting_year < 0 || room->accounting_year > std::numeric_limits<std::uint32_t>::max()) {
    return fail(storage_error());
  }
  return SyncRoomContext{std::move(room->room_id), std::move(room->company_id),
                         static_cast<std::uint32_t>(room->accounting_year)};
}

}  // namespace tesmora::workspace
