// Stand-in until Vexo room workspaces are built: no room request may run.
#include "workspace/rooms/vexo_room_workspace.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<void> check_vexo_room_action(const nlohmann::json&, std::string_view, const RequestData&) {
  return fail(feature_unavailable("Vexo rooms"));
}

Result<std::shared_ptr<Workspace>> open_vexo_room_workspace(const std::shared_ptr<Workspace>&,
                                                            std::string_view) {
  return fail(feature_unavailable("Vexo rooms"));
}

}  // namespace tesmora::workspace
