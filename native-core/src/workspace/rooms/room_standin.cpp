// Stand-in until rooms are built.
#include "workspace/rooms/room_requests.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

// Neither argument is read, so every request gets the same error whatever its path or data.
Result<nlohmann::json> handle_room_action(const std::shared_ptr<Workspace>&, const NormalisedRequest&) {
  return fail(feature_unavailable("Rooms"));
}

Result<nlohmann::json> handle_room_view_action(const std::shared_ptr<Workspace>&,
                                               const NormalisedRequest&) {
  return fail(feature_unavailable("Room views"));
}

Result<nlohmann::json> handle_vexo_request(const std::shared_ptr<Workspace>&, std::string_view,
                                           const RequestData&) {
  return fail(feature_unavailable("Vexo rooms"));
}

// Fails with its own code instead of the feature_unavailable used by the handlers above, so a
// caller sees any id as a room that is not saved.
Result<nlohmann::json> load_vexo_room(Workspace&, std::string_view) {
  return fail("room_missing", "Choose a saved Vexo room.");
}

}  // namespace tesmora::workspace
