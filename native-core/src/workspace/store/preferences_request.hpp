// "settings/get" and "settings/set": the program's preferences in the
// workspace's data folder, read and written under its preferences lock.
#pragma once

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

// The preferences (the defaults when none are saved); with `set`, `data`'s
// settings applied and saved first. Errors: those of reading, applying and
// saving the preferences, unchanged.
[[nodiscard]] Result<nlohmann::json> preferences_request(Workspace& ws, bool set, const RequestData& data);

}  // namespace tesmora::workspace
