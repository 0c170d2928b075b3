// The last successful mServer check of each room: table
// `pohoda_mserver_checks` (room_id, url as normalised, result as the compact
// JSON of the result object, checked_at). The row never holds a login.
//
// Each operation takes the store lock for its one statement only.
// Errors: `store_locked` (poisoned lock), `storage_error` (any store fault).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class WorkspaceStore;  // workspace/store/store.hpp

// The state document: with a saved check {checked_at, credentials_saved
// false, result (the saved JSON, null when it does not parse), url};
// without one {credentials_saved false, result null, url
// "http://127.0.0.1:444"}.
[[nodiscard]] Result<nlohmann::json> read_mserver_state(WorkspaceStore& store, std::string_view room_id);

// The saved address of the room's last check, or nothing.
[[nodiscard]] Result<std::optional<std::string>> read_mserver_check_url(WorkspaceStore& store,
                                                                        std::string_view room_id);

// Inserts or replaces the room's row.
[[nodiscard]] Result<void> save_mserver_check(WorkspaceStore& store, std::string_view room_id,
                                              std::string_view url, const nlohmann::json& result,
                                              std::string_view checked_at);

}  // namespace tesmora::workspace
