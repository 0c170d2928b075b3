// The sync room of a workspace: the first row of `tavrimeno_rooms`, whose
// `scope` column binds the room to one Tavrimeno account (the account scope
// key, see tavrimeno/sync_account.hpp) and whose company and accounting year
// decide which part of that account's sync state the room shows.
//
// A row is created unbound (empty scope and company, year 2026, policy
// "off"), becomes bound by the first bind_sync_room() and keeps its scope,
// company and year from then on: the room's history belongs to that one
// account, company and year. Only the phone update policy changes later.
//
// Every function takes the store lock itself (a poisoned lock answers
// `store_locked`) and returns errors as values; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "tavrimeno/sync_account.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace {

class Workspace;

// The sync room bound to the signed-in account.
struct SyncRoomContext {
  std::string room_id;
  std::string company_id;
  std::uint32_t accounting_year = 0;
};

// Creates, in one transaction, the space "tavrimeno-sync", its room and the
// room's unbound row, each only when missing: a second call answers the same
// room and keeps its binding and policy. Answers {"room_id", "space_id"}.
// Errors: `store_locked`, `storage_error`, `random_unavailable`; on error
// nothing was written.
[[nodiscard]] Result<nlohmann::json> create_sync_room(Workspace& workspace);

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

// {"accounting_year" (number), "company_id", "phone_updates", "scope"} of
// the room's row. Errors: `storage_error` (also when the room has no row),
// `store_locked`.
[[nodiscard]] Result<nlohmann::json> read_room_settings(const Workspace& workspace, std::string_view room_id);

// Binds the room to `account`, `company_id` and `accounting_year`. The check
// of the stored binding and the update run in one hold of the store lock, so
// two bindings cannot both pass the check. Binding again with the stored
// values succeeds. Errors: sync_scope_immutable when the room is bound to
// another account, company or year (nothing changes), `storage_error` (also
// no row), `store_locked`. The caller checks the year's range and the
// company beforehand.
[[nodiscard]] Result<void> bind_sync_room(Workspace& workspace, std::string_view room_id,
                                          const tavrimeno::AccountContext& account, std::string_view company_id,
                                          std::int64_t accounting_year);

// Stores the room's phone update policy; the caller checked the value.
// Events recorded earlier keep whether they are shown on the phone.
// Errors: `store_locked`, `storage_error`.
[[nodiscard]] Result<void> set_phone_updates(Workspace& workspace, std::string_view policy,
                                             std::string_view room_id);
// set_phone_updates on a connection whose store lock the caller holds, so
// the policy can change inside the caller's transaction. Error: `storage_error`.
[[nodiscard]] Result<void> set_phone_updates_locked(sqlite::Database& db, std::string_view policy,
                                                    std::string_view room_id);

// Adds the room's space to the space list of the approved (not revoked)
// phone `device_id`, once; the other entries keep their order. Errors:
// `invalid_room` (no such room), device_missing "Choose a currently approved
// phone." (unknown or revoked phone), `invalid_data` (a stored list that is
// not a JSON array of texts), `store_locked`, `storage_error`.
[[nodiscard]] Result<void> grant_sync_room_to_phone(Workspace& workspace, std::string_view room_id,
                                                    std::string_view device_id);

}  // namespace tesmora::workspace
