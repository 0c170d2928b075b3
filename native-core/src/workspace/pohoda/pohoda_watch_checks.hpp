// The POHODA results-folder watch as the background sync task runs it once
// per cycle.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// One pass over the workspace's watched POHODA results folders that are due;
// answers nothing or an `Error`, which the background task ignores.
[[nodiscard]] Result<void> run_pohoda_watch_checks(Workspace& workspace);

}  // namespace tesmora::workspace
