// Stand-in until the results-folder watch is built: no room has a watch, so
// its state is the no-watch state, and the actions answer `unavailable`.
#include <nlohmann/json.hpp>

#include "workspace/tavrimeno_room/pohoda_actions.hpp"
#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_pohoda_watch_action(Workspace&, std::string_view, std::string_view) {
  return fail(feature_unavailable("Local POHODA exchange"));
}

Result<nlohmann::json> start_pohoda_watch(Workspace&, std::string_view, std::string_view, std::uint32_t,
                                          const nlohmann::json&, const nlohmann::json&) {
  return fail(feature_unavailable("Local POHODA exchange"));
}

Result<nlohmann::json> load_pohoda_watch_state(Workspace&, std::string_view) {
  return nlohmann::json{{"configured", false}, {"mode", "local_xml"}, {"watching", false}};
}

}  // namespace tesmora::workspace
