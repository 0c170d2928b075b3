// Stand-in until the local POHODA exchange folder is built: every path and
// the state answer `unavailable`.
#include "workspace/tavrimeno_room/pohoda_actions.hpp"

#include <nlohmann/json.hpp>

#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_pohoda_local_action(Workspace&, std::string_view, std::string_view,
                                                  const nlohmann::json&) {
  return fail(feature_unavailable("Local POHODA exchange"));
}

Result<nlohmann::json> pohoda_local_state(Workspace&, std::string_view) {
  return fail(feature_unavailable("Local POHODA exchange"));
}

}  // namespace tesmora::workspace
