// The sync room of a workspace: the first row of `tavrimeno_rooms`, whose
// `scope` column binds the room to one Tavrimeno account (the account scope
// key, see tavrimeno/sync_account.hpp) and whose company and accounting year
// decide which part of that account's sync state the room shows.
//
// Both reads take the store lock for their one query.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "tavrimeno/sync_account.hpp"

namespace tesmora::workspace {

class Workspace;

// The sync room bound to the signed-in account.
struct SyncRoomContext {
  std::string room_id;
  std::string company_id;
  std::uint32_t accounting_year = 0;
};

// The id of the sync room. Errors: sync_room_missing "Create the Tavrimeno
// sync Room first." (no row), `store_locked`, `storage_error`.
[[nodiscard]] Result<std::string> sync_room_id(const Workspace& workspace);

// The sync room's id, company and year when its scope is `account`'s scope
// key and a company is chosen. Errors: sync_company_required "Select this
// account's company and accounting year for the Room first." (another
// account's room, or no company yet), sync_room_missing, `store_locked`,
// `storage_error` (also a stored year outside 0 to 4294967295).
[[nodiscard]] Result<SyncRoomContext> load_sync_room_context(const Workspace& workspace,
                                                             const tavrimeno::AccountContext& account);

}  // namespace tesmora::workspace
