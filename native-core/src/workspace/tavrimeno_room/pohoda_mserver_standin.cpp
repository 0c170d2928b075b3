// Stand-in until the mServer check is built: every path answers `unavailable`.
#include "workspace/tavrimeno_room/pohoda_actions.hpp"

#include <nlohmann/json.hpp>

#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_pohoda_mserver_action(std::string_view, std::string_view, Workspace&,
                                                    const nlohmann::json&) {
  return fail(feature_unavailable("Local POHODA exchange"));
}

}  // namespace tesmora::workspace
