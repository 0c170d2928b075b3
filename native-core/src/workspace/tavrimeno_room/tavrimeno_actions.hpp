// What the dispatcher asks of the Tavrimeno room: its router for every
// request under "tavrimeno/", and the accounting-activity task.
#pragma once

#include <memory>

#include "core/error.hpp"
#include "workspace/request.hpp"

namespace tesmora::workspace {

class Workspace;

// Requests under "tavrimeno/". The caller holds the workspace's service
// connection lock for the whole call.
[[nodiscard]] Result<nlohmann::json> handle_tavrimeno_action(
    const std::shared_ptr<Workspace>& workspace, const NormalisedRequest& request);

// Starts the accounting-activity loop for `workspace` on a thread of its own;
// the loop ends by itself when the workspace is gone.
void spawn_activity_sync_loop(std::weak_ptr<Workspace> workspace);

}  // namespace tesmora::workspace
