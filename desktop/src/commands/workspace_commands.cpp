// The two commands any workspace window may send: workspace_open_window,
// and workspace_request, of which this build answers the two window paths
// ("vexos/window/open", "pohoda/window/open") after the window guard. The
// rest of the desktop stage (size limit, bridges, choosers, Vexo room
// requests, Tavrimeno paths, the dispatcher) is not part of this build yet
// and answers "unavailable". Neither command takes the desktop state's lock.
#include <nlohmann/json.hpp>

#include "commands/shell_services.hpp"
#include "core/helpers.hpp"
#include "windows/workspace_windows.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"

namespace tesmora::desktop {
namespace {

std::optional<std::string> optional_text(const nlohmann::json& args, const char* key) {
  const auto& value = args.at(key);
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

const std::string kOpened = R"({"opened":true})";

Result<std::string> workspace_request(ShellServices& services, const CallingWindow& caller,
                                      const nlohmann::json& args) {
  if (auto allowed = ensure_workspace_window(caller); !allowed) return fail(allowed.error());
  const auto& path = args.at("path").get_ref<const std::string&>();
  workspace::RequestData data;
  if (!args.at("data").is_null()) data = args.at("data");
  if (path == "vexos/window/open") {
    WorkspaceWindowRequest request;
    request.vexo_room = std::string(json_str(data.value_or(nullptr), "room_id"));
    auto opened = open_workspace_window(services.windows, *services.workspace, caller, request);
    if (!opened) return fail(opened.error());
    return kOpened;
  }
  if (path == "pohoda/window/open") {
    if (auto allowed = workspace::check_pohoda_module_route(path, data); !allowed) {
      return fail(allowed.error());
    }
    auto opened = open_pohoda_room_window(services.windows);
    if (!opened) return fail(opened.error());
    return kOpened;
  }
  return fail(command_unavailable());
}

}  // namespace

void add_workspace_commands(CommandBodies& table, ShellServices& services) {
  table.bodies["workspace_open_window"] = [&services](const CallingWindow& caller,
                                                      const nlohmann::json& args) -> Result<std::string> {
    WorkspaceWindowRequest request{optional_text(args, "space"), optional_text(args, "blockConnection"),
                                   optional_text(args, "vexoRoom")};
    auto opened = open_workspace_window(services.windows, *services.workspace, caller, request);
    if (!opened) return fail(opened.error());
    return std::string("null");
  };
  table.bodies["workspace_request"] = [&services](const CallingWindow& caller, const nlohmann::json& args) {
    return workspace_request(services, caller, args);
  };
}

}  // namespace tesmora::desktop
