// What the dispatcher asks of the Tavrimeno room: its router for every
// request under "tavrimeno/", and the accounting-activity task.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/request.hpp"

namespace tesmora::tavrimeno {
struct TavrimenoConnection;
}

namespace tesmora::workspace {

class Workspace;

// Requests under "tavrimeno/". The caller holds the workspace's service
// connection lock for the whole call.
[[nodiscard]] Result<nlohmann::json> handle_tavrimeno_action(
    const std::shared_ptr<Workspace>& workspace, const NormalisedRequest& request);

// The same router on the desktop's own service connection: `path` is the
// whole request path beginning "tavrimeno/", `data_dir` the shell's
// application data folder, `data` the request data or an empty object. The
// caller holds the lock that guards `connection` for the whole call.
[[nodiscard]] Result<nlohmann::json> handle_tavrimeno_action(
    const std::shared_ptr<Workspace>& workspace, const std::filesystem::path& data_dir,
    std::string_view path, tavrimeno::TavrimenoConnection& connection, const nlohmann::json& data);

// Starts the accounting-activity loop for `workspace` on a thread of its own;
// the loop ends by itself when the workspace is gone.
void spawn_activity_sync_loop(std::weak_ptr<Workspace> workspace);

}  // namespace tesmora::workspace
