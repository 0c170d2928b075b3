// Stand-in until the direct conversations are built.
#include "workspace/tavrimeno_room/direct_conversation_actions.hpp"

#include <nlohmann/json.hpp>

#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

// Parameters stay unnamed because none is read: every path, known or not, gets the same error, and
// neither the workspace nor the connection is touched.
Result<nlohmann::json> handle_direct_conversation_action(Workspace&, tavrimeno::TavrimenoConnection&,
                                                         std::string_view, const nlohmann::json&) {
  return fail(feature_unavailable("The direct conversation"));
}

}  // namespace tesmora::workspace
