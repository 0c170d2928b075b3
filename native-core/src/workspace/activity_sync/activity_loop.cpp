// The task loop and one cycle of the background sync task; see
// activity_sync.hpp for the states and the lock order.
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "tavrimeno/due_workflows.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_store.hpp"
#include "workspace/activity_sync/activity_sync.hpp"
#include "workspace/sync_room/activity_intake.hpp"
#include "workspace/sync_room/sync_room_scope.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::string_view kDataSyncLayer = "data-sync";

RoomActivity& room_activity_of(const Workspace& workspace) {
  const auto& room = workspace.activity_sync_settings().room;
  return room ? *room : room_activity_functions();
}

// One wake-up of the task; false when the task ends. The strong reference
// lives only for this call, and the connection lock (declared after it) is
// released before it.
bool wake_up(const std::weak_ptr<Workspace>& weak) {
  const std::shared_ptr<Workspace> workspace = weak.lock();
  if (!workspace) return false;
  if (!workspace->provider_available()) {
    workspace->clear_activity_started();
    return false;
  }
  (void)room_activity_of(*workspace).run_pohoda_watch_checks(*workspace);
  std::unique_lock lock(workspace->connection_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return true;  // a request holds the connection: skip this cycle
  (void)run_background_cycle(*workspace, workspace->connection_locked(lock));
  return true;
}

}  // namespace

void spawn_activity_sync_loop(const std::shared_ptr<Workspace>& workspace) {
  workspace->launch([weak = std::weak_ptr<Workspace>(workspace)] { activity_sync_loop(weak); });
}

void activity_sync_loop(std::weak_ptr<Workspace> workspace) {
  std::function<void()> pause;
  {
    const auto strong = workspace.lock();
    if (!strong) return;
    pause = strong->activity_sync_settings().pause;
  }
  if (!pause) pause = [] { std::this_thread::sleep_for(kActivityCyclePause); };
  for (;;) {
    pause();
    try {
      if (!wake_up(workspace)) return;
    } catch (const std::exception&) {
      // Nothing of a cycle is reported; the next one starts afresh.
    }
  }
}

Result<void> run_background_cycle(Workspace& workspace, tavrimeno::TavrimenoConnection& connection) {
  RoomActivity& room = room_activity_of(workspace);
  const tavrimeno::UnixClock clock = activity_clock(workspace);

  auto account = tavrimeno::signed_in_account_context(connection);
  if (!account) return fail(tavrimeno::workspace_error_from_connect(account.error()));
  auto scope = read_sync_room_scope(workspace, *account);
  if (!scope) return fail(std::move(scope.error()));

  if (workspace.has_layer(kDataSyncLayer)) {
    // sync.lock is held from here until the room events are recorded.
    auto store = tavrimeno::open_sync_store(workspace.data_dir(), *account);
    if (!store) return fail(tavrimeno::workspace_error_from_connect(store.error()));
    auto state = tavrimeno::run_due_workflows(*store, connection, clock);
    if (!state) return fail(tavrimeno::workspace_error_from_connect(state.error()));
    if (auto posted = room.post_transfer_events(workspace, scope->room_id, *state, scope->company_id,
                                                scope->accounting_year);
        !posted) {
      return fail(std::move(posted.error()));
    }
  }
  return sync_accounting_activity(workspace, connection, room);
}

}  // namespace tesmora::workspace
