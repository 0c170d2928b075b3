// Routing of one request, in this order; the first step that applies decides:
//   1. window guard (nothing else of the request is looked at first);
//   2. the exact window paths and the three bridges, without size limit
//      ("main/window/open" from the main window itself answers
//      {"opened": false}: its page goes back by itself);
//      a bridge's inner request runs through all steps again;
//   3. size limit;
//   4. connector choosers ("<built-in package id>/choose");
//   5. "vexos/room/request": the room's own workspace;
//   6. "tavrimeno/…": the Tavrimeno router under the desktop state's lock;
//   7. everything else: the dispatcher on the main workspace.
// Steps 5 (dispatch inside the room), 6 and 7 end with the browser rule.
//
// Two rules guard the bridges. A check of a contract (the POHODA module's
// routes, a Vexo room's allowed actions) sees the inner path as the
// dispatcher will act on it, and that same normalised text is what runs, so
// "pohoda/mobile/../../notes" cannot pass a prefix check and act elsewhere.
// And an inner request may not itself be a bridge path, so nesting stays one
// level deep whatever a bridge yields.
#include "stage/workspace_stage.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "desktop_state.hpp"
#include "json/members.hpp"
#include "shell/url.hpp"
#include "stage/stage_errors.hpp"
#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/service_connection.hpp"
#include "windows/workspace_windows.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/vexo/vexo_requests.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/pohoda_room_binding.hpp"
#include "workspace/store/inner_request.hpp"
#include "workspace/tavrimeno_room/tavrimeno_actions.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"
#include "workspace/vexo_rooms/pohoda_connector_actions.hpp"
#include "workspace/vexo_rooms/vexo_room_requests.hpp"
#include "workspace/vexo_rooms/vexo_room_workspace.hpp"
#include "workspace/vexo_store/provider_store_requests.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::desktop {
namespace {

using workspace::RequestData;

constexpr std::string_view kProviderBridge = "provider-store/bridge";
constexpr std::string_view kPohodaBridge = "modules/pohoda/bridge";
constexpr std::string_view kProviderWindowBridge = "modules/tavrimeno/bridge";
constexpr std::array<std::string_view, 3> kBridgePaths = {kProviderBridge, kPohodaBridge,
                                                          kProviderWindowBridge};
constexpr std::string_view kChooseSuffix = "/choose";

const nlohmann::json kOpened = {{"opened", true}};

// The data member `name` as request data: none when missing or null.
RequestData inner_data(const nlohmann::json& data, const char* name) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(name);
  if (it == data.end() || it->is_null()) return std::nullopt;
  return *it;
}

shell::DialogRequest file_dialog(std::string title, std::string filter_name, std::string extension) {
  shell::DialogRequest request;
  request.kind = shell::DialogKind::open_file;
  request.title = std::move(title);
  request.filters.push_back({std::move(filter_name), {"*." + std::move(extension)}});
  return request;
}

// The chosen path as JSON text; none when it is not UTF-8, which no JSON
// reply or place request can carry.
std::optional<std::string> chosen_text(const shell::DialogOutcome& outcome) {
  std::string text = outcome.path.string();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Browser rule: after a successful reply to one of three paths, the address
// in the named member is opened, and the reply says whether the browser
// started. Only an absolute http(s) address without user information is
// handed on; anything else answers false and starts nothing.
nlohmann::json apply_browser_rule(StageHost& host, std::string_view path, nlohmann::json reply) {
  const char* member = nullptr;
  if (path == "assistant/open-service" || path == "tavrimeno/open-setup") member = "url";
  if (path == "assistant/auth/start") member = "authorization_url";
  if (member == nullptr || !reply.is_object()) return reply;
  auto it = reply.find(member);
  if (it == reply.end() || !it->is_string()) return reply;
  const std::string address = it->get<std::string>();
  const bool opened = shell::is_browser_address(address) && host.open_in_browser(address);
  reply["browser_opened"] = opened;
  return reply;
}

// The native controls follow the interface mode a "settings/set" reply
// says was saved.
void show_saved_mode(StageHost& host, const nlohmann::json& reply) {
  const nlohmann::json* mode = reply.is_object() ? find_json_member(reply, "mode") : nullptr;
  if (mode != nullptr && mode->is_string()) host.show_interface_mode(mode->get_ref<const std::string&>());
}

}  // namespace

Result<nlohmann::json> folder_choice_reply(const shell::DialogOutcome& outcome) {
  const auto folder_picker = [] {
    return fail(folder_picker_failed());
  };
  if (outcome.kind == shell::DialogOutcome::Kind::cancelled) return nlohmann::json(nullptr);
  if (outcome.kind == shell::DialogOutcome::Kind::no_answer) return folder_picker();
  auto text = chosen_text(outcome);
  if (!text) return folder_picker();
  return nlohmann::json(*text);
}

namespace {

// The Tavrimeno folder chooser: no title, no parent. Null when cancelled.
Result<nlohmann::json> tavrimeno_folder_chooser(StageHost& host) {
  shell::DialogRequest request;
  request.kind = shell::DialogKind::open_folder;
  return folder_choice_reply(host.choose(request));
}

class Router {
 public:
  Router(Stage& stage, const CallingWindow& caller) : stage_(stage), caller_(caller) {}

  Result<nlohmann::json> route(std::string_view path, const RequestData& data) {
    if (auto allowed = ensure_workspace_window(caller_); !allowed) return fail(allowed.error());
    if (auto answered = window_or_bridge(path, data)) return std::move(*answered);
    if (path.size() > kMaxRequestPathBytes || request_data_too_large(data)) return fail(request_too_large());
    if (auto answered = connector_chooser_request(path, data)) return std::move(*answered);
    if (path == "vexos/room/request") return vexo_room_request(data);
    if (path.starts_with("tavrimeno/")) return tavrimeno_request(path, data);
    auto reply = neighbours().dispatch(stage_.workspace, path, data);
    if (!reply) return reply;
    if (path == "settings/set") show_saved_mode(stage_.host, *reply);
    return apply_browser_rule(stage_.host, path, std::move(*reply));
  }

 private:
  StageNeighbours& neighbours() { return stage_.neighbours; }

  // Step 2. Empty when `path` is none of the six.
  std::optional<Result<nlohmann::json>> window_or_bridge(std::string_view path, const RequestData& data) {
    if (path == "main/window/open") {
      if (caller_.label == "main") return nlohmann::json{{"opened", false}};
      auto opened = stage_.host.bring_main_window_forward();
      if (!opened) return fail(opened.error());
      return kOpened;
    }
    if (path == "vexos/window/open") {
      auto opened = stage_.host.open_vexo_room_window(caller_, json_str(workspace::data_or_null(data), "room_id"));
      if (!opened) return fail(opened.error());
      return kOpened;
    }
    if (path == "pohoda/window/open") {
      if (auto allowed = neighbours().pohoda_route_check(path, data); !allowed) return fail(allowed.error());
      auto opened = stage_.host.open_pohoda_room_window();
      if (!opened) return fail(opened.error());
      return kOpened;
    }
    if (path == kProviderBridge) {
      auto inner = neighbours().provider_bridge(*stage_.workspace, workspace::data_or_null(data));
      if (!inner) return fail(inner.error());
      return run_inner(inner->path, inner->data);
    }
    if (path == kPohodaBridge) {
      const nlohmann::json outer = data ? *data : nlohmann::json::object();
      auto inner_path = checked_inner_path(json_str(outer, "path"));
      if (!inner_path) return fail(inner_path.error());
      const RequestData inner = inner_data(outer, "data");
      if (auto allowed = neighbours().pohoda_route_check(*inner_path, inner); !allowed) {
        return fail(allowed.error());
      }
      auto reply = route(*inner_path, inner);
      if (!reply) return reply;
      return neighbours().pohoda_reply_filter(*inner_path, std::move(*reply));
    }
    if (path == kProviderWindowBridge) {
      auto inner = neighbours().provider_window_bridge(*stage_.workspace, workspace::data_or_null(data));
      if (!inner) return fail(inner.error());
      return run_inner(inner->path, inner->data);
    }
    return std::nullopt;
  }

  // The inner path of a bridge as the dispatcher will act on it; a bridge
  // path is refused.
  Result<std::string> checked_inner_path(std::string_view path) {
    auto text = workspace::normalised_request_text(path);
    if (!text) return fail(text.error());
    const std::string_view without_query = std::string_view(*text).substr(0, text->find('?'));
    for (auto bridge : kBridgePaths) {
      if (without_query == bridge) return fail(workspace::vexo_capability_error());
    }
    return text;
  }

  Result<nlohmann::json> run_inner(std::string_view path, const RequestData& data) {
    auto inner_path = checked_inner_path(path);
    if (!inner_path) return fail(inner_path.error());
    return route(*inner_path, data);
  }

  // Step 4. Empty when `path` is no built-in connector's chooser.
  std::optional<Result<nlohmann::json>> connector_chooser_request(std::string_view path, const RequestData& data) {
    if (path.size() < kChooseSuffix.size() || !path.ends_with(kChooseSuffix)) return std::nullopt;
    if (workspace::builtin_connector(path.substr(0, path.size() - kChooseSuffix.size())) == nullptr) {
      return std::nullopt;
    }
    const std::string kind(json_str(workspace::data_or_null(data), "kind"));
    auto chooser = connector_chooser(path, kind);
    if (!chooser) return fail(workspace::vexo_capability_error());
    chooser->dialog.parent_label = caller_.label;
    const auto outcome = stage_.host.choose(chooser->dialog);
    const auto no_answer = [] { return fail(chooser_failed()); };
    if (outcome.kind == shell::DialogOutcome::Kind::no_answer) return no_answer();
    if (outcome.kind == shell::DialogOutcome::Kind::cancelled) return nlohmann::json{{"chosen", false}};
    auto text = chosen_text(outcome);
    if (!text) return no_answer();
    const std::string place = "connectors/" + std::string(chooser->connector_id) + "/place";
    auto placed = neighbours().dispatch(stage_.workspace, place, nlohmann::json{{"kind", kind}, {"path", *text}});
    if (!placed) return fail(placed.error());
    return nlohmann::json{{"chosen", true}};
  }

  // Step 5.
  Result<nlohmann::json> vexo_room_request(const RequestData& data) {
    if (!data) return fail(room_action_missing());
    const std::string room_id(json_str(*data, "room_id"));
    const RequestData inner = inner_data(*data, "data");
    auto room = workspace::find_vexo_room(*stage_.workspace, room_id);
    if (!room) return fail(room.error());
    // The room's check sees the path that will run.
    auto inner_path = workspace::normalised_request_text(json_str(*data, "path"));
    if (!inner_path) return fail(inner_path.error());
    if (auto allowed = neighbours().check_vexo_room_action(*room, *inner_path, inner); !allowed) {
      return fail(allowed.error());
    }
    auto room_workspace = neighbours().open_vexo_room_workspace(stage_.workspace, room_id);
    if (!room_workspace) return fail(room_workspace.error());
    const std::string_view path = *inner_path;
    if (path == "tavrimeno/pohoda/connector/choose-file") return pohoda_connector_file(inner);
    if (path.starts_with("tavrimeno/pohoda/connector/")) {
      return neighbours().pohoda_connector_action(stage_.workspace, *room_workspace, room_id, path, inner);
    }
    if (path == "tavrimeno/folder" || path == "tavrimeno/pohoda/choose-folder") {
      return tavrimeno_folder_chooser(stage_.host);
    }
    auto reply = neighbours().dispatch(*room_workspace, path, inner);
    if (!reply) return reply;
    return apply_browser_rule(stage_.host, path, std::move(*reply));
  }

  Result<nlohmann::json> pohoda_connector_file(const RequestData& data) {
    auto request = wants_database_copy(data)
                       ? file_dialog("Select an approved database copy", "Access database copy", "mdb")
                       : file_dialog("Select Pohoda.exe", "Pohoda application", "exe");
    request.parent_label = caller_.label;
    const auto outcome = stage_.host.choose(request);
    const auto no_answer = [] { return fail(file_picker_failed()); };
    if (outcome.kind == shell::DialogOutcome::Kind::cancelled) return nlohmann::json(nullptr);
    if (outcome.kind == shell::DialogOutcome::Kind::no_answer) return no_answer();
    auto text = chosen_text(outcome);
    if (!text) return no_answer();
    return nlohmann::json(*text);
  }

  // Step 6. The desktop state's lock covers the library check, the sign-in
  // check of "tavrimeno/folder" and the whole router call; it is released
  // before any folder dialog opens.
  Result<nlohmann::json> tavrimeno_request(std::string_view path, const RequestData& data) {
    bool choose_folder = false;
    Result<nlohmann::json> reply = nlohmann::json(nullptr);
    {
      auto desktop = stage_.desktop.lock();
      if (auto app = find_app(desktop->apps, "tavrimeno"); !app) return fail(app.error());
      if (path == "tavrimeno/pohoda/choose-folder" || path == "tavrimeno/money/choose-folder") {
        choose_folder = true;
      } else if (path == "tavrimeno/folder") {
        if (auto account = tavrimeno::signed_in_account(*desktop->service_connection); !account) {
          return fail(tavrimeno::to_error(account.error()));
        }
        choose_folder = true;
      } else {
        reply = neighbours().tavrimeno_action(stage_.workspace, desktop->app_data_dir, path,
                                              *desktop->service_connection, data ? *data : nlohmann::json::object());
      }
    }
    if (choose_folder) return tavrimeno_folder_chooser(stage_.host);
    if (!reply) return reply;
    return apply_browser_rule(stage_.host, path, std::move(*reply));
  }

  Stage& stage_;
  const CallingWindow& caller_;
};

}  // namespace

StageNeighbours default_stage_neighbours() {
  StageNeighbours parts;
  parts.dispatch = [](const StageNeighbours::WorkspacePtr& ws, std::string_view path, const RequestData& data) {
    return workspace::workspace_dispatch(ws, path, data);
  };
  parts.provider_bridge = [](workspace::Workspace& ws, const nlohmann::json& data) {
    return workspace::handle_provider_bridge_request(ws, data);
  };
  parts.provider_window_bridge = [](workspace::Workspace& ws, const nlohmann::json& data) {
    return workspace::handle_provider_window_request(ws, data);
  };
  parts.pohoda_route_check = [](std::string_view path, const RequestData& data) {
    return workspace::check_pohoda_module_route(path, data);
  };
  parts.pohoda_reply_filter = [](std::string_view path, nlohmann::json reply) {
    return workspace::filter_pohoda_module_reply(path, std::move(reply));
  };
  parts.check_vexo_room_action = [](const nlohmann::json& room, std::string_view path, const RequestData& data) {
    return workspace::check_vexo_room_action(room, path, data);
  };
  parts.open_vexo_room_workspace = [](const StageNeighbours::WorkspacePtr& main, std::string_view room_id) {
    return workspace::open_vexo_room_workspace(main, room_id);
  };
  parts.pohoda_connector_action = [](const StageNeighbours::WorkspacePtr& main,
                                     const StageNeighbours::WorkspacePtr& room, std::string_view room_id,
                                     std::string_view path, const RequestData& data) {
    return workspace::handle_pohoda_connector_action(main, room, room_id, path, data,
                                                     workspace::pohoda_room_binding());
  };
  parts.tavrimeno_action = [](const StageNeighbours::WorkspacePtr& main, const std::filesystem::path& data_dir,
                              std::string_view path, tavrimeno::TavrimenoConnection& connection,
                              const nlohmann::json& data) {
    return workspace::handle_tavrimeno_action(main, data_dir, path, connection, data);
  };
  return parts;
}

Result<nlohmann::json> desktop_workspace_request(Stage& stage, const CallingWindow& caller, std::string_view path,
                                                 const RequestData& data) {
  return Router(stage, caller).route(path, data);
}

bool request_may_wait(std::string_view path) {
  // Interface module actions wait for the module's lock file (about 45 s)
  // and, for a release check, for two downloads (15 s each).
  if (path.starts_with("tavrimeno/") || path.starts_with("modules/") || path.ends_with(kChooseSuffix) ||
      path == "vexos/room/request") {
    return true;
  }
  // A view run holds its thread for the container (10 s plus clean-up); a
  // view generation waits for the local model for up to 600 s.
  if (path == "room/view/run" || path == "room/view/generate") return true;
  // An assistant request may wait minutes: a chat turn or a model list asks
  // a provider (up to 180 s), a sign-out holds the credentials lock across
  // its revocation, and a state waits for that lock meanwhile.
  if (path.starts_with("assistant/")) return true;
  // A connector action waits for the connector's operation lock, which an
  // install or update holds for minutes (downloads, stops, starts).
  if (path.starts_with("connectors/")) return true;
  // A store change waits for writer.lock (about 45 s) and, for an install
  // or a refresh, for the module's lock and downloads.
  if (path.starts_with("provider-store/")) return true;
  for (auto bridge : kBridgePaths) {
    if (path == bridge) return true;
  }
  return false;
}

bool request_data_too_large(const RequestData& data) {
  if (!data) return false;
  // Strings that are not UTF-8 are counted as written with replacements;
  // the limit is about size, and such data fails later in its handler.
  return data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > kMaxRequestDataBytes;
}

std::optional<ChooserSpec> connector_chooser(std::string_view path, std::string_view kind) {
  if (!path.ends_with(kChooseSuffix)) return std::nullopt;
  const auto* connector = workspace::builtin_connector(path.substr(0, path.size() - kChooseSuffix.size()));
  if (connector == nullptr) return std::nullopt;
  const auto& kinds = connector->chooser_kinds;
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return std::nullopt;
  if (kind == "program") {
    return ChooserSpec{connector->id, file_dialog("Choose Pohoda.exe", "Pohoda application", "exe")};
  }
  if (kind == "folder") {
    shell::DialogRequest folder;
    folder.kind = shell::DialogKind::open_folder;
    folder.title = "Choose the data folder";
    return ChooserSpec{connector->id, std::move(folder)};
  }
  return std::nullopt;
}

bool wants_database_copy(const RequestData& data) {
  return data && json_str(*data, "kind") == "mdb";
}

}  // namespace tesmora::desktop
