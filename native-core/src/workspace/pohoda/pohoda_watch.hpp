// The results-folder watch of the sync room's local POHODA exchange: once
// started for the room's company and accounting year, a background pass
// scans the folder's "from-pohoda" at most every 10 seconds and posts Pohoda
// room events for result files it could not read, responses that matched no
// prepared batch, and every change in the folder's health.
//
// Row (`pohoda_local_watch`, one per room, never deleted): room_id,
// company_id, company_name, company_ico, accounting_year and root are
// written by the first start and never change; enabled (1 watching, 0
// paused), last_checked (whole Unix seconds of the last check, 0 from a
// start until the first check) and last_error ('' while the results folder
// reads in full) change.
//
// States: unconfigured (no row) -> watching (start) -> paused (pause) ->
// watching (start). No failure of a check pauses the watch.
//
// Locks: the watcher lock is `Workspace::pohoda_local_lock()`. Start and
// pause wait for it, the pass only tries it and skips its cycle while it is
// held, and the state read does not take it. It is always taken before the
// store lock, which each store step here takes and releases on its own (it
// is never held across a scan). Both are released on every exit.
//
// Any thread may call these; errors are values.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;
class WorkspaceStore;  // workspace/store/store.hpp

// The clock of the due rule and of the check stamps.
using PohodaWatchClock = std::function<std::chrono::system_clock::time_point()>;

// Starts or resumes the watch row of `room_id` in one transaction: a new row
// takes every value; an existing one only becomes enabled with last_checked
// 0 and an empty last_error. Unless `previous` (the watch state read before)
// was watching, records a start event. Errors: `store_locked`,
// `storage_error`, `random_unavailable`, record_room_event's; nothing stays.
[[nodiscard]] Result<void> enable_pohoda_watch(WorkspaceStore& store, std::string_view room_id,
                                               std::string_view company_id, std::string_view company_name,
                                               std::string_view company_ico, std::uint32_t accounting_year,
                                               std::string_view root, const nlohmann::json& previous);

// Pauses a watching row and records one pause event; a room without a watch
// or already paused changes nothing. Errors as enable_pohoda_watch.
[[nodiscard]] Result<void> pause_pohoda_watch(WorkspaceStore& store, std::string_view room_id);

// The enabled rooms last checked at least 10 seconds before `now` (whole
// Unix seconds, the threshold floored at 0), in table order. Errors:
// `store_locked`, `storage_error`.
[[nodiscard]] Result<std::vector<std::string>> due_pohoda_watch_rooms(WorkspaceStore& store,
                                                                      std::chrono::system_clock::time_point now);

// Records one check of `room_id` in one transaction: a file event for each
// unreadable file and each response of `outcome` (a scan answer or its
// error) that matched no batch, a health event when `last_error` differs
// from the last_error of `watch` (the state the check started from), then
// last_checked (from `now`) and last_error. Errors: `store_locked`,
// `storage_error`, `random_unavailable`, record_room_event's; nothing stays.
[[nodiscard]] Result<void> record_pohoda_watch_check(WorkspaceStore& store, std::string_view room_id,
                                                     const Result<nlohmann::json>& outcome,
                                                     std::string_view last_error, const nlohmann::json& watch,
                                                     std::chrono::system_clock::time_point now);

// One background pass: nothing without the "pohoda" layer or while the
// watcher lock is held; otherwise each due room is checked and recorded in
// turn. A room's failed check is recorded as its last_error; a store failure
// ends the pass with that error, keeping the rooms recorded before it.
[[nodiscard]] Result<void> run_pohoda_watch_checks(Workspace& workspace, const PohodaWatchClock& clock);

}  // namespace tesmora::workspace
