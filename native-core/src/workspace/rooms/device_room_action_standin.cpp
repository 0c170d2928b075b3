// Stand-in until room actions for paired devices are built.
#include "workspace/rooms/device_room_action.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_device_room_action(const std::shared_ptr<Workspace>&, std::string_view,
                                                 std::string_view, const nlohmann::json&) {
  return fail(feature_unavailable("Room actions for paired devices"));
}

}  // namespace tesmora::workspace
