// The background sync task of one workspace. Started by the dispatcher on
// the first request under "tavrimeno/", it keeps the Tavrimeno side of the
// workspace moving while nobody looks: every 10 s one cycle runs
//   1. the POHODA results-folder watch;
//   2. with the workspace's service connection (only tried; a busy
//      connection skips the rest of the cycle) and the signed-in account's
//      sync room bound to a company:
//      a. with the "data-sync" layer: the account's sync store under the
//         workspace folder, the due workflows (run_due_workflows) and the
//         room events of the resulting state;
//      b. the accounting-activity paging of the room.
// Nothing is answered or logged: a failure is written into the sync state
// (on the workflow or as a transfer) or dropped, and the next cycle starts
// afresh. The first failure of a cycle ends it.
//
// Lifecycle: started (Workspace::mark_activity_started) -> running ->
// ended. The task holds only a weak reference while it sleeps and a strong
// one during a cycle; it ends at the first wake-up that finds the workspace
// gone, or finds a room workspace whose Vexo was removed (it then clears
// the started flag so a later request starts a new task). The task may hold
// the last reference: the workspace is then destroyed on the task's thread,
// which waits for nothing of the task.
//
// Locks, in this order and only as far as a cycle gets: the connection lock
// (tried, held for the whole cycle), sync.lock (open_sync_store, until the
// room events are posted), the store lock inside each room operation.
//
// Requests of the activity paging (below the API base, with the bearer
// token), at most 5 per connector and check:
//   GET /companies/{company_id}/apps/accounting/{kind}/activity
//       ?accounting_year={year}&limit=100[&cursor={cursor}]
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "workspace/activity_sync/room_activity.hpp"
#include "workspace/sync_room/sync_room.hpp"

namespace tesmora::tavrimeno {
struct TavrimenoConnection;
}

namespace tesmora::workspace {

class Workspace;

inline constexpr std::chrono::seconds kActivityCyclePause{10};
inline constexpr std::size_t kActivityPagesPerCheck = 5;
inline constexpr std::string_view kActivityPageLimit = "100";
inline constexpr std::size_t kMaxActivityCursorBytes = 180;

// An accounting connector whose activity is paged: `connector` names its
// cursor and its events, `kind` its room layer and its path segment.
struct ActivityConnector {
  std::string_view connector;
  std::string_view kind;
};
inline constexpr std::array<ActivityConnector, 2> kActivityConnectors = {{
    {"pohoda", "pohoda"},
    {"money_s3", "money-s3"},
}};

// Starts activity_sync_loop on a thread of the workspace's launcher with a
// weak reference to `workspace`, and returns at once. The caller has just
// flipped Workspace::mark_activity_started.
void spawn_activity_sync_loop(const std::shared_ptr<Workspace>& workspace);

// The task body: pause (WorkspaceOptions; 10 s), then one cycle, until the
// task ends as the file comment says.
void activity_sync_loop(std::weak_ptr<Workspace> workspace);

// One cycle after the connection lock is held: the signed-in account, its
// sync room, the workflow pass with its room events (with the "data-sync"
// layer), then the activity pass. The first failure ends the cycle and is
// answered (the loop drops it): not_signed_in, the sync room's errors, the
// store's sync_busy / sync_storage, a failed save of the pass, the room
// operations' errors.
[[nodiscard]] Result<void> run_background_cycle(Workspace& workspace, tavrimeno::TavrimenoConnection& connection);

// The activity pass: the account and room again, the room's claim of an
// activity check (none within 30 s of the last: nothing to do), a fresh
// session, then each connector of kActivityConnectors whose kind is a layer
// of the workspace. A failing connector does not stop the next one.
[[nodiscard]] Result<void> sync_accounting_activity(Workspace& workspace, tavrimeno::TavrimenoConnection& connection,
                                                    RoomActivity& room = room_activity_functions());

// The paging of one connector, from its stored cursor: at most
// kActivityPagesPerCheck pages, each recorded with its next cursor in one
// step; paging goes on only while the reply's has_more is the JSON value
// true and the cursor moved. Errors, each ending this connector with the
// pages recorded before kept: the room operations' errors, the request's,
// activity_unavailable when items is not an array or the next cursor is
// longer than kMaxActivityCursorBytes.
[[nodiscard]] Result<void> sync_connector_activity(Workspace& workspace, const SyncRoomContext& scope,
                                                   std::string_view connector, std::string_view kind,
                                                   tavrimeno::TavrimenoConnection& connection,
                                                   RoomActivity& room = room_activity_functions());

// The path and query of one activity page, built on a placeholder base
// through the URL parser: the company id is one encoded path segment, the
// query form-encoded with the keys accounting_year, limit and (only when
// `cursor` is not empty) cursor. Error: `invalid_url` when the company id
// would not stay one segment of that path (such as "..").
[[nodiscard]] Result<std::string> activity_request_path(std::string_view company_id, std::string_view kind,
                                                        std::uint32_t accounting_year, std::string_view cursor);

}  // namespace tesmora::workspace
