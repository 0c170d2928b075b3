/*
 * Answers reads and changes of the preferences, holding one lock from load to save so that two
 * changes cannot overwrite each other.
 */
#include "workspace/store/preferences_request.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "workspace/store/preferences.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> preferences_request(Workspace& ws, bool set, const RequestData& data) {
  // A poisoned lock does not exist for std::mutex; the lock only serialises.
  std::lock_guard lock(ws.preferences_lock());
  // Even a plain read can write: a missing file is created with the defaults.
  auto current = preferences_or_default(ws.data_dir(), ws.startup_language(), ws.had_entries());
  if (!current) return fail(current.error());
  if (!set) return preferences_to_value(*current);
  auto next = apply_settings(*current, data_or_null(data));
  if (!next) return fail(next.error());
  // Saving comes before the reply, so settings that failed to save are not reported as applied.
  if (auto saved = save_preferences(ws.data_dir(), *next); !saved) return fail(saved.error());
  return preferences_to_value(*next);
}

}  // namespace tesmora::workspace
