// The desktop stage of workspace requests: every request a page sends with
// `workspace_request` passes here before the workspace dispatcher sees it.
// The stage lets only the application's own windows call, refuses requests
// that are too large, opens windows and native choosers, unwraps the bridges
// of framed modules and provider pages (running their inner request through
// the stage once more), runs a Vexo room's requests in that room's own
// workspace, sends "tavrimeno/" paths to the Tavrimeno room router on the
// desktop's own service connection under the desktop state's lock, and opens
// in the browser the address a few replies carry.
//
// The stage keeps nothing between requests. It runs on worker threads; many
// requests may run at the same time. Windows, dialogs and the browser are
// reached through a StageHost, and the parts of other subsystems through
// StageNeighbours, so tests run the routing without a window. Errors are
// workspace `Error` values.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "shell/dialogs.hpp"
#include "windows/calling_window.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::tavrimeno {
struct TavrimenoConnection;
}

namespace tesmora::workspace {
class Workspace;
struct InnerRequest;  // workspace/store/inner_request.hpp
}

namespace tesmora::desktop {

class DesktopState;

// What the stage needs of the window system. Called on worker threads; each
// call may wait for the main thread.
class StageHost {
 public:
  virtual ~StageHost() = default;
  // Shows a dialog and waits for its one answer, without a time-out.
  virtual shell::DialogOutcome choose(const shell::DialogRequest& request) = 0;
  // Starts the desktop's browser on `address`, which is_browser_address has
  // accepted; true when it could be started.
  virtual bool open_in_browser(std::string_view address) = 0;
  // Opens (or brings forward) the window of the saved Vexo room `room_id`.
  [[nodiscard]] virtual Result<void> open_vexo_room_window(const CallingWindow& caller,
                                                           std::string_view room_id) = 0;
  [[nodiscard]] virtual Result<void> open_pohoda_room_window() = 0;
  // Brings the main window forward (shown, restored, focused), opening it
  // again when it was closed. Error: window_failed.
  [[nodiscard]] virtual Result<void> bring_main_window_forward() = 0;
  // Draws the program's native controls for the interface mode `mode`
  // ("night", "day" or "auto") that the user has just saved.
  virtual void show_interface_mode(std::string_view mode) = 0;
};

// The parts of other subsystems the stage calls. default_stage_neighbours()
// gives the core's own; tests replace single parts.
struct StageNeighbours {
  using Workspace = workspace::Workspace;
  using WorkspacePtr = std::shared_ptr<Workspace>;
  using RequestData = workspace::RequestData;
  using InnerRequest = workspace::InnerRequest;

  std::function<Result<nlohmann::json>(const WorkspacePtr&, std::string_view path, const RequestData&)>
      dispatch;
  // "provider-store/bridge" and "modules/tavrimeno/bridge"; data null when absent.
  std::function<Result<InnerRequest>(Workspace&, const nlohmann::json& data)> provider_bridge;
  std::function<Result<InnerRequest>(Workspace&, const nlohmann::json& data)> provider_window_bridge;
  std::function<Result<void>(std::string_view path, const RequestData&)> pohoda_route_check;
  std::function<nlohmann::json(std::string_view path, nlohmann::json reply)> pohoda_reply_filter;
  std::function<Result<void>(const nlohmann::json& room, std::string_view path, const RequestData&)>
      check_vexo_room_action;
  std::function<Result<WorkspacePtr>(const WorkspacePtr& main, std::string_view room_id)>
      open_vexo_room_workspace;
  std::function<Result<nlohmann::json>(const WorkspacePtr& main, const WorkspacePtr& room,
                                       std::string_view room_id, std::string_view path,
                                       const RequestData&)>
      pohoda_connector_action;
  std::function<Result<nlohmann::json>(const WorkspacePtr& main, const std::filesystem::path& data_dir,
                                       std::string_view path, tavrimeno::TavrimenoConnection&,
                                       const nlohmann::json& data)>
      tavrimeno_action;
};

StageNeighbours default_stage_neighbours();

// What one request runs against; all of it outlives the request.
struct Stage {
  StageHost& host;
  DesktopState& desktop;
  std::shared_ptr<workspace::Workspace> workspace;  // the main workspace
  StageNeighbours neighbours;
};

// Longest request path and longest request data (compact JSON) in bytes.
inline constexpr std::size_t kMaxRequestPathBytes = 4096;
inline constexpr std::size_t kMaxRequestDataBytes = 2'000'000;

// The reply to `path` with `data` from the window `caller`: the handler's
// value, possibly with "browser_opened" added. Errors of the stage itself:
// window_not_authorized, too_large, module_capability, invalid_request,
// file_picker, folder_picker, invalid_path; every other error is the called
// part's own (a ConnectError of the library or the service client with the
// same code and message).
[[nodiscard]] Result<nlohmann::json> desktop_workspace_request(Stage& stage, const CallingWindow& caller,
                                                               std::string_view path,
                                                               const workspace::RequestData& data);

// True when a request for `path` may wait long: for the desktop state (the
// "tavrimeno/" paths, and the bridges, whose inner request may be one), for
// an interface module's lock or downloads (the "modules/" paths), for the
// user at a dialog (choosers, Vexo room requests), or for a view recipe's
// container or a local model writing one ("room/view/run",
// "room/view/generate"), for a provider, the account service or the
// assistant's credentials lock (the "assistant/" paths), or for a
// connector's install or update ("connectors/").
bool request_may_wait(std::string_view path);

// True when `data` is present and its compact JSON text is longer than
// kMaxRequestDataBytes.
bool request_data_too_large(const workspace::RequestData& data);

// A connector chooser: the connector whose "place" action receives the
// choice, and the dialog (parent not set).
struct ChooserSpec {
  std::string_view connector_id;
  shell::DialogRequest dialog;
};

// For "<built-in package id>/choose" and a kind that connector offers
// (its `chooser_kinds`): its chooser. None for
// anything else.
std::optional<ChooserSpec> connector_chooser(std::string_view path, std::string_view kind);

// The reply to a folder dialog's answer: the chosen folder as text, null when
// cancelled, `folder_picker` when the dialog gave no answer or a folder that
// is not UTF-8 (no JSON reply can carry it).
[[nodiscard]] Result<nlohmann::json> folder_choice_reply(const shell::DialogOutcome& outcome);

// True when `data` is present and its member "kind" is the text "mdb".
bool wants_database_copy(const workspace::RequestData& data);

}  // namespace tesmora::desktop
