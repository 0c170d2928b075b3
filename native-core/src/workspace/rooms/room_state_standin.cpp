// Stand-in until the room state and room creation are built.
#include "workspace/rooms/room_state.hpp"

#include <nlohmann/json.hpp>

#include "workspace/unavailable.hpp"

namespace tesmora::workspace::rooms {

Result<nlohmann::json> read_room_overview(Workspace&, std::string_view) {
  return fail(feature_unavailable("The room overview"));
}

Result<nlohmann::json> create_room(Workspace&, std::string_view, const nlohmann::json&) {
  return fail(feature_unavailable("Room creation"));
}

}  // namespace tesmora::workspace::rooms
