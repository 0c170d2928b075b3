// The router of "room/view/" requests from the desktop, as the laptop.
// Routes by exact, case-sensitive path, in this order:
//   "room/view/read"      present  read_room_view, no device key
//   "room/view/runtime"   absent   the runtime description
//   any other request: the room check (data "room_id" must name a room),
//   then:
//   "room/view/run"       present  run_room_view
//   "room/view/publish"   present  publish_room_view
//   "room/view/generate"  present  generate_room_view
// Anything else, or data against a route's rule, answers `invalid_action`
// after the room check, so an unknown room answers `invalid_room` first.
#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/rooms/room_sender.hpp"
#include "workspace/store/store.hpp"
#include "workspace/views/room_view_errors.hpp"
#include "workspace/views/room_view_requests.hpp"
#include "workspace/views/room_view_run.hpp"
#include "workspace/views/room_views.hpp"
#include "workspace/views/view_generation.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {
namespace {

// The room named by data "room_id" must exist; the laptop acts in it.
Result<void> check_room(WorkspaceStore& store, std::string_view room_id) {
  auto lock = store.lock();
  if (!lock) return fail(std::move(lock.error()));
  if (auto sender = rooms::resolve_room_sender(lock->connection(), room_id, std::nullopt); !sender) {
    return fail(std::move(sender.error()));
  }
  return {};
}

}  // namespace

Result<nlohmann::json> handle_room_view_action(const std::shared_ptr<Workspace>& workspace,
                                               const NormalisedRequest& request) {
  const std::string_view path = request.path;
  const bool has_data = !request.no_data;
  if (path == "room/view/read" && has_data) return views::read_room_view(workspace->store(), request.data, std::nullopt);
  if (path == "room/view/runtime" && !has_data) return views::room_view_runtime();

  const std::string room_id(json_str(request.data, "room_id"));
  if (auto checked = check_room(workspace->store(), room_id); !checked) return fail(std::move(checked.error()));
  if (has_data) {
    if (path == "room/view/run") return views::run_room_view(*workspace, room_id, request.data);
    if (path == "room/view/publish") return views::publish_room_view(workspace->store(), request.data, room_id);
    if (path == "room/view/generate") return views::generate_room_view(*workspace, request.data);
  }
  return fail(views::view_action_unavailable());
}

}  // namespace tesmora::workspace
