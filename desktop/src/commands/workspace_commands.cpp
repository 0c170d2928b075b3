// The two commands any workspace window may send: workspace_open_window, and
// workspace_request, which runs the desktop stage. Neither takes the desktop
// state's lock itself; the stage takes it for "tavrimeno/" paths.
#include <nlohmann/json.hpp>

#include "commands/shell_services.hpp"
#include "stage/shell_stage_host.hpp"
#include "stage/workspace_stage.hpp"
#include "windows/workspace_windows.hpp"

namespace tesmora::desktop {
namespace {

std::optional<std::string> optional_text(const nlohmann::json& args, const char* key) {
  const auto& value = args.at(key);
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// The stage of the running program; lives as long as the command table.
struct ProgramStage {
  explicit ProgramStage(ShellServices& services)
      : host(services.windows, *services.workspace, services.main_window),
        stage{host, services.desktop, services.workspace, default_stage_neighbours()} {}
  ShellStageHost host;
  Stage stage;
};

}  // namespace

Result<std::string> run_workspace_request(Stage& stage, const CallingWindow& caller, const nlohmann::json& args) {
  const auto& path = text_argument(args, "path");
  workspace::RequestData data;
  if (!args.at("data").is_null()) data = args.at("data");
  auto reply = desktop_workspace_request(stage, caller, path, data);
  if (!reply) return fail(reply.error());
  // Texts of outside origin that are not UTF-8 are written with replacement
  // characters rather than failing the whole reply.
  return reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void add_workspace_commands(CommandBodies& table, ShellServices& services) {
  table.bodies["workspace_open_window"] = [&services](const CallingWindow& caller,
                                                      const nlohmann::json& args) -> Result<std::string> {
    WorkspaceWindowRequest request{optional_text(args, "space"), optional_text(args, "blockConnection"),
                                   optional_text(args, "vexoRoom")};
    auto opened = open_workspace_window(services.windows, *services.workspace, caller, request);
    if (!opened) return fail(opened.error());
    return std::string("null");
  };
  table.may_wait = [](std::string_view command, const nlohmann::json& args) {
    return command == "workspace_request" && request_may_wait(text_argument(args, "path"));
  };
  auto program = std::make_shared<ProgramStage>(services);
  table.bodies["workspace_request"] = [program](const CallingWindow& caller, const nlohmann::json& args) {
    return run_workspace_request(program->stage, caller, args);
  };
}

}  // namespace tesmora::desktop
