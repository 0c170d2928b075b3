// Stand-in until the Money S3 actions are built.
#include "workspace/tavrimeno_room/money_actions.hpp"

#include <nlohmann/json.hpp>

#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_money_action(Workspace&, tavrimeno::TavrimenoConnection&, std::string_view,
                                           std::string_view, std::uint32_t, std::string_view,
                                           const nlohmann::json&) {
  return fail(feature_unavailable("Money S3 exchange"));
}

}  // namespace tesmora::workspace
