// What may run inside a Vexo room, gated by the room's layers, and running
// it there.
#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/vexo_rooms/pohoda_connector_actions.hpp"
#include "workspace/vexo_rooms/vexo_room_errors.hpp"
#include "workspace/vexo_rooms/vexo_room_requests.hpp"
#include "workspace/vexo_rooms/vexo_room_workspace.hpp"
#include "workspace/vexo_rooms/vexo_rooms.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// Measured on the whole request as compact JSON, so room_id and path count too; exactly 2,000,000
// bytes still pass.
constexpr std::size_t kMaxRoomRequestBytes = 2'000'000;
// Has to stay equal to the prefix that handle_pohoda_connector_action strips, as that function
// refuses a path that does not begin with it.
constexpr std::string_view kPohodaConnectorPrefix = "tavrimeno/pohoda/connector/";

enum class Gate {
  always,
  account,      // any of tavrimeno, pohoda, data-sync
  data_sync,    // data-sync
  pohoda,       // pohoda
  work,         // any of pohoda, data-sync
  open_setup,   // pohoda, with {connection: "pohoda"}
  bridge,       // bridge
  device_approve,  // bridge, then the device rule
};

struct Allowed {
  std::string_view path;
  Gate gate;
};

// Matched as whole paths. A path found in neither table is refused, so a new room action needs an
// entry here or a prefix below.
constexpr std::array kExact = std::to_array<Allowed>({
    {"room/send", Gate::always},
    {"room/state", Gate::always},
    {"room/storage/get", Gate::always},
    {"room/storage/set", Gate::always},
    {"tavrimeno/state", Gate::account},
    {"tavrimeno/account", Gate::account},
    {"tavrimeno/companies", Gate::account},
    {"tavrimeno/company", Gate::account},
    {"tavrimeno/sign-in", Gate::account},
    {"tavrimeno/sign-out", Gate::account},
    {"tavrimeno/mfa", Gate::account},
    {"tavrimeno/resend-mfa", Gate::account},
    {"tavrimeno/login/status", Gate::account},
    {"tavrimeno/login/use", Gate::account},
    {"tavrimeno/login/forget", Gate::account},
    {"tavrimeno/login/cancel", Gate::account},
    {"tavrimeno/bind", Gate::account},
    {"tavrimeno/folder", Gate::data_sync},
    {"tavrimeno/conversation/files", Gate::data_sync},
    {"tavrimeno/conversation/files/send", Gate::data_sync},
    {"tavrimeno/connectors", Gate::pohoda},
    {"tavrimeno/conversation/pohoda", Gate::pohoda},
    {"tavrimeno/conversation/pohoda/send", Gate::pohoda},
    {"tavrimeno/conversations", Gate::work},
    {"tavrimeno/open-setup", Gate::open_setup},
    {"tavrimeno/notifications", Gate::bridge},
    {"tavrimeno/phone", Gate::bridge},
    {"devices", Gate::bridge},
    {"devices/start", Gate::bridge},
    {"devices/stop", Gate::bridge},
    {"devices/invite", Gate::bridge},
    {"devices/approve", Gate::device_approve},
    {"devices/reject", Gate::bridge},
    {"devices/revoke", Gate::bridge},
    {"relay/status", Gate::bridge},
    {"relay/configure", Gate::bridge},
});

constexpr std::array kPrefixes = std::to_array<Allowed>({
    {"tavrimeno/files/", Gate::data_sync},
    {"tavrimeno/pohoda/", Gate::pohoda},
});

// Exact entries are tried first, so one could give a path under a prefix a gate of its own.
// tavrimeno/pohoda/watch/state matches no exact entry and gets the pohoda gate from its prefix.
std::optional<Gate> gate_of(std::string_view path) {
  for (const auto& entry : kExact)
    if (entry.path == path) return entry.gate;
  for (const auto& entry : kPrefixes)
    if (path.starts_with(entry.path)) return entry.gate;
  return std::nullopt;
}

bool gate_holds(Gate gate, const nlohmann::json& room, const RequestData& data) {
  const auto has = [&](std::string_view layer) { return room_has_layer(room, layer); };
  switch (gate) {
    case Gate::always: return true;
    case Gate::account: return has("tavrimeno") || has("pohoda") || has("data-sync");
    case Gate::data_sync: return has("data-sync");
    case Gate::pohoda: return has("pohoda");
    case Gate::work: return has("pohoda") || has("data-sync");
    case Gate::open_setup:
      // value() throws on JSON that is not an object, so the is_object test has to come first; a
      // missing connection reads as null and fails the comparison.
      return has("pohoda") && data && data->is_object() && data->value("connection", nlohmann::json()) == "pohoda";
    case Gate::bridge:
    case Gate::device_approve: return has("bridge");
  }
  return false;
}

// Prefix entries admit whatever follows them, so this limits the tail: tavrimeno/files/a-1 passes,
// while dots, percent signs, capitals and a double slash are refused.
bool path_bytes_allowed(std::string_view path) {
  return path.find("//") == std::string_view::npos && std::all_of(path.begin(), path.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == '_';
         });
}

}  // namespace

Result<void> check_vexo_room_action(const nlohmann::json& room, std::string_view path, const RequestData& data) {
  // This one query form is checked as its plain path, since ? and = would fail the byte test. path
  // is a by-value parameter, so run_vexo_room_request still dispatches the original text.
  if (path == "room/state?space=tavrimeno-sync") path = "room/state";
  if (!path_bytes_allowed(path)) return fail(action_outside_vexo_room());
  const auto gate = gate_of(path);
  if (!gate || !gate_holds(*gate, room, data)) {
    return fail(connection_not_enabled());
  }
  if (*gate == Gate::device_approve && data) {
    const nlohmann::json spaces = data->is_object() ? data->value("spaces", nlohmann::json()) : nlohmann::json();
    // spaces must be exactly the one-element list of the sync space: a missing member, an empty
    // list or a second space is refused.
    if (spaces != nlohmann::json::array({kVexoSyncSpace})) {
      return fail(device_room_only());
    }
  }
  return {};
}

Result<nlohmann::json> run_vexo_room_request(const std::shared_ptr<Workspace>& workspace, const nlohmann::json& data,
                                             const PohodaRoomBinding& binding) {
  // The replace handler substitutes invalid UTF-8, where the default handler would throw.
  if (data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > kMaxRoomRequestBytes) {
    return fail(room_request_too_large());
  }
  const std::string room_id(json_str(data, "room_id"));
  auto room = find_vexo_room(*workspace, room_id);
  if (!room) return fail(room.error());
  const std::string path(json_str(data, "path"));
  RequestData inner;
  if (data.is_object()) {
    // A JSON null counts as no data, which matters to the connector's state read, since that is
    // refused when data is present.
    if (const auto it = data.find("data"); it != data.end() && !it->is_null()) inner = *it;
  }
  // The check comes before the room's workspace is opened, so a refused action opens nothing.
  if (auto allowed = check_vexo_room_action(*room, path, inner); !allowed) return fail(allowed.error());
  auto room_workspace = open_vexo_room_workspace(workspace, room_id);
  if (!room_workspace) return fail(room_workspace.error());
  // The connector belongs to the main workspace and its actions need the binding, so these paths
  // go straight to their handler; the others are dispatched on the room's own workspace.
  if (path.starts_with(kPohodaConnectorPrefix)) {
    return handle_pohoda_connector_action(workspace, *room_workspace, room_id, path, inner, binding);
  }
  return workspace_dispatch(*room_workspace, path, inner);
}

}  // namespace tesmora::workspace
