// The sync room's side of the accounting-activity sync: when the room's
// activity was last checked, the cursor of each connector's activity feed,
// and the pages of that feed turned into room events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// Whole Unix seconds as the workspace's sync work reads them: the clock of
// its ActivitySyncSettings when a test set one, else unix_now.
std::function<std::uint64_t()> activity_clock(const Workspace& workspace);

// Under the store lock: true, with the room's last check time set to now
// (whole Unix seconds from activity_clock), when the room was never checked
// or its last check is at least 30 s old; false, writing nothing, otherwise
// (also while the clock reads before the stored time). Errors:
// `store_locked`, `storage_error`.
[[nodiscard]] Result<bool> claim_activity_check(Workspace& workspace, std::string_view room_id);

// Under the store lock: the stored cursor of (`room_id`, `connector`), or
// the empty text when there is none. Errors: `store_locked`,
// `storage_error`.
[[nodiscard]] Result<std::string> load_activity_cursor(Workspace& workspace, std::string_view room_id,
                                                       std::string_view connector);

// Under the store lock and in one transaction: every element of `items` (a
// JSON array) becomes a room event of `connector` in the room, and
// `next_cursor` becomes the stored cursor of (`room_id`, `connector`).
// Errors, storing nothing of the page: activity_unavailable "The accounting
// activity record is incomplete." for an item lacking what it needs,
// `store_locked`, `storage_error`.
[[nodiscard]] Result<void> record_connector_activity(Workspace& workspace, const nlohmann::json& items,
                                                     std::string_view room_id, std::string_view connector,
                                                     std::string_view next_cursor);

}  // namespace tesmora::workspace
