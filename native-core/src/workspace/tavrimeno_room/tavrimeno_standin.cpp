// Stand-in until the Tavrimeno room's activity sync is built. The activity
// "loop" only counts its starts so the once-per-workspace start can be
// observed.
#include "workspace/tavrimeno_room/tavrimeno_actions.hpp"
#include "workspace/tavrimeno_room/activity_sync_standin.hpp"

#include <atomic>

namespace tesmora::workspace {

namespace {
std::atomic<int> g_activity_sync_starts{0};
}

void spawn_activity_sync_loop(std::weak_ptr<Workspace>) { g_activity_sync_starts.fetch_add(1); }

int test_activity_sync_starts() { return g_activity_sync_starts.load(); }

}  // namespace tesmora::workspace
