// Stand-in until interface modules are built: no module action and no bridge
// route is available.
#include "workspace/ui_modules/ui_module_requests.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> run_interface_module_action(Workspace&, InterfaceModule, std::string_view,
                                                   const nlohmann::json&) {
  return fail(feature_unavailable("Interface modules"));
}

Result<void> check_pohoda_module_route(std::string_view, const RequestData&) {
  return fail(feature_unavailable("Interface modules"));
}

nlohmann::json filter_pohoda_module_reply(std::string_view, nlohmann::json reply) { return reply; }

}  // namespace tesmora::workspace
