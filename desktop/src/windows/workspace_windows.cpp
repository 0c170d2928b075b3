#include "windows/workspace_windows.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/form.hpp"
#include "json/members.hpp"
#include "module_scheme.hpp"
#include "platform/random.hpp"
#include "windows/window_errors.hpp"
#include "windows/window_host.hpp"
#include "windows/window_theme.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/vexo_rooms/vexo_room_requests.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::desktop {
namespace {

constexpr std::string_view kTitleSuffix = " \u2014 Tesmora";  // em dash

constexpr std::array<std::string_view, 7> kConnectionFilters = {
    "all", "files", "pohoda", "money_s3", "files,pohoda", "files,money_s3", "pohoda,money_s3"};

std::string titled(std::string_view name) { return std::string(name) + std::string(kTitleSuffix); }

// The member `name` of `value` when it is a JSON text, else `fallback`.
std::string text_or(const nlohmann::json& value, const char* name, std::string_view fallback) {
  const nlohmann::json* it = find_json_member(value, name);
  if (it != nullptr && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

Result<void> open_vexo_room_window(WindowHost& windows, workspace::Workspace& workspace,
                                   const std::string& room_id) {
  auto room = workspace::find_vexo_room(workspace, room_id);
  if (!room) return fail(room.error());
  auto spec = workspace_window_spec(vexo_room_window_label(room_id),
                                    "workspace.html?view=vexo-room&vexo_room=" + room_id,
                                    titled(text_or(*room, "name", "Room")));
  apply_workspace_background(spec, workspace);
  if (windows.open_or_bring_forward(spec, /*restore=*/true) == WindowHost::Opened::failed) {
    return fail(room_window_failed());
  }
  return {};
}

}  // namespace

Result<void> ensure_workspace_window(const CallingWindow& caller) {
  const bool label_ok = caller.label == "main" || caller.label.starts_with("workspace-");
  if (label_ok && !caller.address.empty() && is_local_app_url(caller.address)) return {};
  return fail(not_workspace_window());
}

std::string space_window_url(std::optional<std::string_view> space) {
  if (!space) return "workspace.html?view=spaces";
  return "workspace.html?space=" + form_urlencode(*space);
}

Result<std::string> connection_window_url(std::string_view filter) {
  for (auto known : kConnectionFilters) {
    if (known != filter) continue;
    std::string encoded;
    for (char c : filter) encoded += c == ',' ? std::string("%2C") : std::string(1, c);
    return "workspace.html?view=tavrimeno&connection=" + encoded;
  }
  return fail(unknown_connection_filter());
}

std::string vexo_room_window_label(std::string_view room_id) {
  return "workspace-vexo-" + std::string(room_id);
}

shell::WindowSpec workspace_window_spec(std::string label, std::string_view page, std::string title) {
  shell::WindowSpec spec;
  const bool pohoda_room = label == kPohodaRoomLabel;
  spec.label = std::move(label);
  spec.url.append(kAppOrigin).append("/").append(page);
  spec.title = std::move(title);
  spec.width = pohoda_room ? 1180 : 1440;
  spec.height = pohoda_room ? 860 : 900;
  spec.min_width = 760;
  spec.min_height = 660;
  spec.close_on_ctrl_w = true;
  spec.allow_navigation = [](std::string_view address) { return allow_navigation(address); };
  spec.frame_only_navigation = [](std::string_view address) { return is_view_frame_url(address); };
  // New windows of the page are refused by the shell for every window.
  return spec;
}

Result<void> open_workspace_window(WindowHost& windows, workspace::Workspace& workspace,
                                   const CallingWindow& caller, const WorkspaceWindowRequest& request) {
  if (auto allowed = ensure_workspace_window(caller); !allowed) return fail(allowed.error());
  if (request.vexo_room) return open_vexo_room_window(windows, workspace, *request.vexo_room);

  std::string title = titled("Your spaces");
  std::string page = space_window_url(std::nullopt);
  if (request.space) {
    // One read of the spaces both checks the id and finds its name.
    auto spaces = workspace::list_spaces(workspace.store());
    if (!spaces) return fail(spaces.error());
    auto space = std::find_if(spaces->begin(), spaces->end(),
                              [&](const nlohmann::json& s) { return s["id"] == *request.space; });
    if (space == spaces->end()) return fail(workspace::space_not_found());
    title = titled(text_or(*space, "name", "Your space"));
    page = space_window_url(*request.space);
  }
  if (request.connection) {
    auto address = connection_window_url(*request.connection);
    if (!address) return fail(address.error());
    title = titled("Tavrimeno");
    page = std::move(*address);
  }
  auto id = random_id();
  if (!id) return fail(id.error());
  auto spec = workspace_window_spec("workspace-" + *id, page, std::move(title));
  // The personal workspace opens in its own theme, light until the user
  // switches it; the Tavrimeno room shows the interface mode's.
  if (request.connection) {
    apply_workspace_background(spec, workspace);
  } else {
    apply_mode_background(spec, "day");
  }
  if (!windows.create(spec)) {
    return fail(space_window_failed());
  }
  return {};
}

Result<void> open_pohoda_room_window(WindowHost& windows, workspace::Workspace& workspace) {
  auto spec = workspace_window_spec(std::string(kPohodaRoomLabel), "workspace.html?view=pohoda&window=room",
                                    titled("Pohoda"));
  apply_workspace_background(spec, workspace);
  if (windows.open_or_bring_forward(spec, /*restore=*/true) == WindowHost::Opened::failed) {
    return fail(pohoda_room_window_failed());
  }
  return {};
}

}  // namespace tesmora::desktop
