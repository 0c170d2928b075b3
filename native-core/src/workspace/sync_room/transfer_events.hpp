// The room events of a sync state: one per workflow error text and one per
// recorded state of each transfer, limited to the room's company and year.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::tavrimeno {
struct SyncState;
}

namespace tesmora::workspace {

class Workspace;

// Records, under the store lock and in one transaction, the events of
// `state` for `company_id` and `accounting_year` that the room does not have
// yet:
//   - each workflow with a non-empty last_error: key "workflow:" + id + ":"
//     + sha256_hex(error), connector "files", level "error";
//   - each transfer: key "transfer:" + sha256_hex of the compact JSON
//     [id, status, attempts, updated_at, detail], so any change of those
//     makes a new event; connector "money_s3" for an "import" of a workflow
//     whose importer begins "money-s3", else "files"; level and phrase by
//     status.
// All of the call's new events are recorded, or none. Errors: those of
// record_room_event (sync_room_missing first among them), `store_locked`,
// `storage_error`.
[[nodiscard]] Result<void> post_transfer_events(Workspace& workspace, std::string_view room_id,
                                                const tavrimeno::SyncState& state, std::string_view company_id,
                                                std::uint32_t accounting_year);

}  // namespace tesmora::workspace
