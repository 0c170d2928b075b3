// Stand-in until Vexo rooms are built.
#include "workspace/rooms/room_requests.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_vexo_request(const std::shared_ptr<Workspace>&, std::string_view,
                                           const RequestData&) {
  return fail(feature_unavailable("Vexo rooms"));
}

}  // namespace tesmora::workspace
