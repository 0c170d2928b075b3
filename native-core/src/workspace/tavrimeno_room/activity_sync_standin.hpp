// Test view of the activity-sync stand-in: how often a loop was started.
#pragma once

namespace tesmora::workspace {
int test_activity_sync_starts();
}
