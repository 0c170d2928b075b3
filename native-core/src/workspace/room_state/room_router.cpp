// The desktop's room router: every request under "room/" except those under
// "room/view/", as the laptop. Routes by exact, case-sensitive path:
//   "room/file/..."   present or not  room files
//   "room/state"      absent          room overview of the request's space
//   "room/create"     present         room creation in the request's space
//   "room/provider"   present         laptop compute on or off
//   "room/send"       present         message operation
//   "room/compute"    present         message operation
// Anything else, or data against a route's rule: `invalid_action`.
#include <nlohmann/json.hpp>

#include "workspace/room_state/room_requests.hpp"
#include "workspace/room_state/room_state.hpp"
#include "workspace/rooms/room_errors.hpp"
#include "workspace/rooms/room_file_actions.hpp"
#include "workspace/rooms/room_operation.hpp"
#include "workspace/rooms/room_provider.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_room_action(const std::shared_ptr<Workspace>& workspace,
                                          const NormalisedRequest& request) {
  const std::string_view path = request.path;
  const bool has_data = !request.no_data;
  if (path.starts_with("room/file/")) {
    return rooms::handle_room_file_action(workspace->store(), path, std::nullopt, request.data);
  }
  if (path == "room/state" && !has_data) return rooms::read_room_overview(*workspace, request.space);
  if (has_data) {
    if (path == "room/create") return rooms::create_room(*workspace, request.space, request.data);
    if (path == "room/provider") return rooms::set_room_compute(*workspace, request.data);
    if (path == "room/send" || path == "room/compute") {
      return rooms::prepare_room_operation(*workspace, path, std::nullopt, request.data);
    }
  }
  return fail(rooms::room_action_unavailable());
}

}  // namespace tesmora::workspace
