// Stand-in until the accounting-activity intake is built: every operation
// answers `unavailable`, so the background task's activity pass ends at its
// claim of the room's check.
#include "workspace/tavrimeno_room/activity_intake.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<bool> claim_activity_check(Workspace&, std::string_view) {
  return fail(feature_unavailable("The Tavrimeno room"));
}

Result<std::string> load_activity_cursor(Workspace&, std::string_view, std::string_view) {
  return fail(feature_unavailable("The Tavrimeno room"));
}

Result<void> record_connector_activity(Workspace&, const nlohmann::json&, std::string_view, std::string_view,
                                       std::string_view) {
  return fail(feature_unavailable("The Tavrimeno room"));
}

}  // namespace tesmora::workspace
