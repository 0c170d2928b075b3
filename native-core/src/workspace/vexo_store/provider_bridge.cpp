/*
 * Turns requests from provider pages into the inner requests they may cause, or refuses them; it
 * builds those requests but does not run them. handle_provider_window_request serves the Tavrimeno
 * window, and handle_provider_bridge_request serves a page that names its provider and its
 * surface. The bridge checks the provider's installed definition and the room's saved provider,
 * then lets the definition's capabilities decide. A room page with the Tavrimeno connections
 * capability is passed on to the window rules, so both ways in share one list of room paths. A
 * path that no rule names is refused.
 */
#include "workspace/vexo_store/provider_bridge.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/connectors/vexo/vexo_requests.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/store/inner_request.hpp"
#include "workspace/vexo_rooms/vexo_room_requests.hpp"
#include "workspace/vexo_rooms/vexo_room_workspace.hpp"
#include "workspace/vexo_store/provider_store_requests.hpp"
#include "workspace/vexo_store/vexo_store_errors.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {
namespace {

using provider_store::Definition;

// Measured in bytes on the request serialized again without extra whitespace, not on the text as
// received. Exactly 1,500,000 bytes still pass.
constexpr std::size_t kMaxBridgeRequestBytes = 1'500'000;
// The query is part of the path and is compared as plain text. The same text must stand in
// kWindowRoomPaths, or the window could no longer read the room state.
constexpr std::string_view kRoomSpaceState = "room/state?space=tavrimeno-sync";

// The room-bound paths of the Tavrimeno window, each run inside the room.
constexpr std::array<std::string_view, 55> kWindowRoomPaths = {
    "room/state?space=tavrimeno-sync",
    "room/send",
    "tavrimeno/state",
    "tavrimeno/account",
    "tavrimeno/companies",
    "tavrimeno/company",
    "tavrimeno/sign-in",
    "tavrimeno/sign-out",
    "tavrimeno/mfa",
    "tavrimeno/resend-mfa",
    "tavrimeno/login/status",
    "tavrimeno/login/use",
    "tavrimeno/login/forget",
    "tavrimeno/login/cancel",
    "tavrimeno/bind",
    "tavrimeno/folder",
    "tavrimeno/connectors",
    "tavrimeno/conversations",
    "tavrimeno/open-setup",
    "tavrimeno/conversation/files",
    "tavrimeno/conversation/files/send",
    "tavrimeno/conversation/pohoda",
    "tavrimeno/conversation/pohoda/send",
    "tavrimeno/files/state",
    "tavrimeno/files/save",
    "tavrimeno/files/run",
    "tavrimeno/files/formats",
    "tavrimeno/files/preview",
    "tavrimeno/files/pause",
    "tavrimeno/files/retry",
    "tavrimeno/files/resolve",
    "tavrimeno/pohoda/choose-folder",
    "tavrimeno/pohoda/local/state",
    "tavrimeno/pohoda/local/configure",
    "tavrimeno/pohoda/local/add",
    "tavrimeno/pohoda/local/scan",
    "tavrimeno/pohoda/local/prepare",
    "tavrimeno/pohoda/watch/state",
    "tavrimeno/pohoda/watch/start",
    "tavrimeno/pohoda/watch/pause",
    "tavrimeno/pohoda/connector/state",
    "tavrimeno/pohoda/connector/act",
    "tavrimeno/pohoda/connector/choose-file",
    "tavrimeno/pohoda/mserver/state",
    "tavrimeno/pohoda/mserver/check",
    "tavrimeno/pohoda/mserver/discover",
    "devices",
    "devices/start",
    "devices/stop",
    "devices/invite",
    "devices/approve",
    "devices/reject",
    "devices/revoke",
    "relay/status",
    "relay/configure",
};

// A member that is missing or not a string reads as the empty text.
std::string request_text_member(const nlohmann::json& request, const char* key) {
  return std::string(json_str(request, key));
}

// A missing member or JSON null is no data.
RequestData request_data_member(const nlohmann::json& request) {
  const nlohmann::json* member = find_json_member(request, "data");
  // Only null counts as no data. An empty object, false or 0 is data, which matters to the rules
  // below that accept a path only with data or only without it.
  if (member == nullptr || member->is_null()) return std::nullopt;
  return *member;
}

bool holds(const Definition& definition, std::string_view capability) {
  return std::find(definition.capabilities.begin(), definition.capabilities.end(), capability) !=
         definition.capabilities.end();
}

// Wraps a path for run_vexo_room_request. Absent data is written as an explicit null, so the
// wrapper has the same three members each time.
InnerRequest room_request(const std::string& room_id, std::string_view path, RequestData data) {
  return {"vexos/room/request",
          nlohmann::json{
              {"room_id", room_id}, {"path", path}, {"data", data ? std::move(*data) : nlohmann::json(nullptr)}}};
}

// The value is compared as JSON, so a provider that is missing or not text gives false.
bool saved_by_tavrimeno(const nlohmann::json& room) {
  const auto provider = room.find("provider");
  return provider != room.end() && *provider == provider_store::kTavrimenoVexoId;
}

// A request of the Tavrimeno window inside the saved room `room_id`.
Result<InnerRequest> window_room_request(Workspace& workspace, const std::string& room_id, const std::string& path,
                                         const RequestData& data) {
  // The room is loaded before the path is looked at, since the rules below depend on its saved
  // provider and record.
  auto room = find_vexo_room(workspace, room_id);
  if (!room) return fail(std::move(room.error()));
  if (!saved_by_tavrimeno(*room)) return fail(outside_provider_window());
  if (path == "vexos/room") {
    // Data sent along must name this same room; data without a room_id is refused too. The request
    // is then rebuilt from the id alone, so other members do not travel on.
    if (data) {
      const nlohmann::json* named = find_json_member(*data, "room_id");
      if (named == nullptr || !(named->is_string() && *named == room_id)) {
        return fail(outside_provider_window());
      }
    }
    return InnerRequest{"vexos/room", nlohmann::json{{"room_id", room_id}}};
  }
  // Whole paths are compared, so "tavrimeno/state?x=1" is refused although "tavrimeno/state" is
  // listed.
  if (std::find(kWindowRoomPaths.begin(), kWindowRoomPaths.end(), path) == kWindowRoomPaths.end()) {
    return fail(outside_provider_window());
  }
  // The list says what the window may ask in general; this check says what this room may run. A
  // path needs to pass both.
  if (auto allowed = check_vexo_room_action(*room, path, data); !allowed) return fail(std::move(allowed.error()));
  if (path == kRoomSpaceState && data) return fail(outside_provider_window());
  return room_request(room_id, path, data);
}

// A request of the Tavrimeno window outside any room.
Result<InnerRequest> window_request(Workspace& workspace, const std::string& path, const RequestData& data) {
  if ((path == "vexos/rooms" || path == "vexos/catalog") && !data) return InnerRequest{path, std::nullopt};
  if (path == "vexos/window/open") {
    // Without data the id is empty, which find_vexo_room refuses before it touches the store.
    auto room = find_vexo_room(workspace, data ? request_text_member(*data, "room_id") : std::string());
    if (!room) return fail(std::move(room.error()));
    if (!saved_by_tavrimeno(*room)) return fail(outside_provider_window());
    return InnerRequest{path, data};
  }
  // The provider is checked here because create_vexo_room would accept another installed one. The
  // name, layers and request id are left for it to check.
  if (path == "vexos/rooms/create" && data && data->is_object()) {
    const auto provider = data->find("provider");
    if (provider != data->end() && *provider == provider_store::kTavrimenoVexoId) return InnerRequest{path, data};
  }
  return fail(outside_provider_window());
}

// Swaps the page's own prefix for the id of the granted connector: with page prefix P and
// connector id C, "P/state" becomes "C/state". The page never names the connector itself.
Result<InnerRequest> vexo_surface(const Definition& definition, const std::string& path, const RequestData& data) {
  const auto granted = provider_store::granted_builtin_connector(definition);
  if (!granted) return fail(vexo_capability_error());
  // The split is at the first slash, so "P/a/b" gives the action "a/b", which matches none of the
  // actions below and is refused.
  const auto slash = path.find('/');
  if (slash == std::string::npos || std::string_view(path).substr(0, slash) != granted->page_prefix) {
    return fail(vexo_capability_error());
  }
  const std::string action = path.substr(slash + 1);
  const std::string target = std::string(granted->connector_id) + "/" + action;
  // Reading the state takes no data, while acting and choosing need it; the wrong combination is
  // refused like an unknown action.
  if (action == "state" && !data) return InnerRequest{target, std::nullopt};
  if ((action == "act" || action == "choose") && data) return InnerRequest{target, data};
  return fail(vexo_capability_error());
}

Result<InnerRequest> room_surface(Workspace& workspace, const std::string& provider, const Definition& definition,
                                  const std::string& room_id, const std::string& path, const RequestData& data) {
  if (path == "vexos/room" || path == "room/info") {
    // More lenient than the window's rule: data without a room_id passes, and so does data that is
    // not an object. Only a room_id other than this room's is refused, and the reply is built from
    // the checked id in either case.
    if (data && data->is_object()) {
      const auto named = data->find("room_id");
      if (named != data->end() && !(named->is_string() && named->get<std::string>() == room_id)) {
        return fail(vexo_capability_error());
      }
    }
    return InnerRequest{"vexos/room", nlohmann::json{{"room_id", room_id}}};
  }
  // The short form and the full form both run as the full path, so a page need not know the name
  // of the sync space.
  if (path == "room/state" || path == kRoomSpaceState) {
    if (!holds(definition, provider_store::kCapabilityRoomChat) || data) return fail(vexo_capability_error());
    return room_request(room_id, kRoomSpaceState, std::nullopt);
  }
  if (path == "room/send") {
    if (!holds(definition, provider_store::kCapabilityRoomChat) || !data) return fail(vexo_capability_error());
    return room_request(room_id, path, data);
  }
  // Storage paths are not in kWindowRoomPaths, so this branch and its own capability are the one
  // way to them here.
  if (path == "room/storage/get" || path == "room/storage/set") {
    if (!holds(definition, provider_store::kCapabilityRoomStorage) || !data) return fail(vexo_capability_error());
    return room_request(room_id, path, data);
  }
  // Room paths are kept out, so one that the branches above do not know cannot pass through the
  // window rules instead. The room id was accepted by find_vexo_room and is not empty, so the call
  // goes to window_room_request; creating rooms or opening windows is out of reach from here.
  if (provider == provider_store::kTavrimenoVexoId &&
      holds(definition, provider_store::kCapabilityTavrimenoConnections) && !path.starts_with("room/")) {
    return handle_provider_window_request(
        workspace,
        nlohmann::json{{"room_id", room_id}, {"path", path}, {"data", data ? *data : nlohmann::json(nullptr)}});
  }
  return fail(vexo_capability_error());
}

}  // namespace

namespace provider_store {

std::optional<GrantedConnector> granted_builtin_connector(const Definition& definition) {
  // The order decides when a definition holds more than one of these capabilities: the first match
  // wins, so one with both "folder.sync" and "sapi.sync" gets the "folder.sync" connector.
  static constexpr std::array<std::pair<std::string_view, GrantedConnector>, 3> kGrants = {{
      {"pohoda.collect", {"pohoda", "pohoda-varnex"}},
      {"folder.sync", {"sync", "tavrimeno-folder-sync"}},
      {"sapi.sync", {"sapi", "daze-ra-dudu"}},
  }};
  for (const auto& [capability, granted] : kGrants) {
    if (holds(definition, capability)) return granted;
  }
  return std::nullopt;
}

}  // namespace provider_store

Result<InnerRequest> handle_provider_window_request(Workspace& workspace, const nlohmann::json& request) {
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw while the size is being measured.
  if (request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > kMaxBridgeRequestBytes) {
    return fail(outside_provider_window());
  }
  const std::string path = request_text_member(request, "path");
  const std::string room_id = request_text_member(request, "room_id");
  const RequestData data = request_data_member(request);
  // A room_id that is missing, empty or not a string selects the rules for requests outside a
  // room.
  if (!room_id.empty()) return window_room_request(workspace, room_id, path, data);
  return window_request(workspace, path, data);
}

Result<InnerRequest> handle_provider_bridge_request(Workspace& workspace, const nlohmann::json& request) {
  if (request.dump().size() > kMaxBridgeRequestBytes) return fail(vexo_capability_error());
  const std::string provider = request_text_member(request, "provider");
  // The definition is looked up before the surface and path are examined, so an unknown provider
  // gets the lookup's error whatever else it sent.
  auto definition = provider_store::find_installed_definition(workspace.provider_store(), provider);
  if (!definition) return fail(std::move(definition.error()));
  const std::string surface = request_text_member(request, "surface");
  const std::string room_id = request_text_member(request, "room_id");
  const std::string path = request_text_member(request, "path");
  const RequestData data = request_data_member(request);

  if (surface != "vexo" && surface != "room") return fail(vexo_capability_error());
  // The two surfaces are kept apart: a "vexo" page must not name a room, and a "room" page must
  // name a saved one, as an empty id fails in find_vexo_room.
  if (surface == "vexo" && !room_id.empty()) return fail(vexo_capability_error());
  if (surface == "room") {
    auto room = find_vexo_room(workspace, room_id);
    if (!room) return fail(std::move(room.error()));
    // The room must have been created for the provider that asks. Otherwise a page could reach
    // another provider's room just by sending its id.
    const auto saved_by = room->find("provider");
    if (saved_by == room->end() || !saved_by->is_string() || saved_by->get<std::string>() != provider) {
      return fail(vexo_capability_error());
    }
  }
  // Open to both surfaces without a capability, but only after the checks above, and only for the
  // provider's own definition. With data the path falls through to the surface rules, which refuse
  // it.
  if (path == "app/definition" && !data)
    return InnerRequest{"provider-store/definition", nlohmann::json{{"provider", provider}}};
  if (surface == "vexo") return vexo_surface(*definition, path, data);
  return room_surface(workspace, provider, *definition, room_id, path, data);
}

}  // namespace tesmora::workspace
