// Stand-in until the Money S3 exchange folders are built.
#include "workspace/tavrimeno_room/money_actions.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_money_folder_action(Workspace&, std::string_view, std::string_view,
                                                  const nlohmann::json&) {
  return fail(feature_unavailable("The Money S3 exchange folder"));
}

}  // namespace tesmora::workspace
