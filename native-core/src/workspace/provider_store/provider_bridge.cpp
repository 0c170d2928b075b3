/*
 * Decides which requests a provider's page may make and rewrites each allowed one into the inner
 * request to run; nothing is dispatched here. handle_provider_bridge_request loads the installed
 * definition, checks the surface and, for a room, that the room was saved by the same provider. It
 * then passes the path to vexo_surface or room_surface, which compare it with the definition's
 * capabilities. A path that no rule accepts ends in the same module_capability refusal.
 */
#include "workspace/provider_store/provider_bridge.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "workspace/provider_store/provider_store.hpp"
#include "workspace/provider_store/provider_store_requests.hpp"
#include "workspace/rooms/room_requests.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {
namespace {

using nlohmann::json;
using provider_store::Definition;

constexpr std::size_t kMaxBridgeRequestBytes = 1'500'000;
constexpr std::string_view kOutsidePermissions = "This action is outside this Vexo's permissions.";
constexpr std::string_view kRoomSpaceState = "room/state?space=tavrimeno-sync";

Error outside_permissions() { return Error::make("module_capability", kOutsidePermissions); }

// A member that is missing or not a string reads as the empty text.
std::string text_member(const json& request, const char* key) {
  if (!request.is_object()) return {};
  const auto member = request.find(key);
  if (member == request.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

// A missing member or JSON null is no data.
RequestData data_member(const json& request) {
  // Later tests of `!data` therefore treat an explicit null like an absent member.
  if (!request.is_object()) return std::nullopt;
  const auto member = request.find("data");
  if (member == request.end() || member->is_null()) return std::nullopt;
  return *member;
}

bool holds(const Definition& definition, std::string_view capability) {
  return std::find(definition.capabilities.begin(), definition.capabilities.end(), capability) !=
         definition.capabilities.end();
}

// Exactly 64 lowercase hexadecimal digits; uppercase letters are refused, not converted.
bool is_room_id(std::string_view id) {
  return id.size() == 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The room id is the one already checked by the caller, and absent data is sent as JSON null.
InnerRequest room_request(const std::string& room_id, std::string_view path, RequestData data) {
  return {"vexos/room/request",
          json{{"room_id", room_id}, {"path", path}, {"data", data ? std::move(*data) : json(nullptr)}}};
}

Result<InnerRequest> vexo_surface(const Definition& definition, const std::string& path, const RequestData& data) {
  const auto granted = provider_store::granted_builtin_connector(definition);
  if (!granted) return fail(outside_permissions());
  const auto slash = path.find('/');
  // Only the first slash splits the path, so "x/state/y" has the action "state/y", which matches
  // none of the actions below. A path without a slash is refused.
  if (slash == std::string::npos || std::string_view(path).substr(0, slash) != granted->page_prefix) {
    return fail(outside_permissions());
  }
  const std::string action = path.substr(slash + 1);
  // The page's prefix is replaced by the connector's own id, so the page cannot name another
  // connector.
  const std::string target = std::string(granted->connector_id) + "/" + action;
  // Data decides along with the action: "state" must come without it, "act" and "choose" must
  // bring it.
  if (action == "state" && !data) return InnerRequest{target, std::nullopt};
  if ((action == "act" || action == "choose") && data) return InnerRequest{target, data};
  return fail(outside_permissions());
}

Result<InnerRequest> room_surface(Workspace& workspace, const std::string& provider, const Definition& definition,
                                  const std::string& room_id, const std::string& path, const RequestData& data) {
  if (path == "vexos/room" || path == "room/info") {
    // Data may repeat the current room's id but not name another; a room_id that is not a string
    // is refused too. The inner request is built from `room_id` alone, so the rest of the data is
    // dropped.
    if (data && data->is_object()) {
      const auto named = data->find("room_id");
      if (named != data->end() && !(named->is_string() && named->get<std::string>() == room_id)) {
        return fail(outside_permissions());
      }
    }
    return InnerRequest{"vexos/room", json{{"room_id", room_id}}};
  }
  // Both spellings lead to the same space-bound path, so a plain "room/state" does not reach
  // beyond that space.
  if (path == "room/state" || path == kRoomSpaceState) {
    if (!holds(definition, provider_store::kCapabilityRoomChat) || data) return fail(outside_permissions());
    return room_request(room_id, kRoomSpaceState, std::nullopt);
  }
  if (path == "room/send") {
    if (!holds(definition, provider_store::kCapabilityRoomChat) || !data) return fail(outside_permissions());
    return room_request(room_id, path, data);
  }
  if (path == "room/storage/get" || path == "room/storage/set") {
    if (!holds(definition, provider_store::kCapabilityRoomStorage) || !data) return fail(outside_permissions());
    return room_request(room_id, path, data);
  }
  // The last test keeps "room/" paths that matched nothing above away from the window handler, so
  // they fall through to the refusal.
  if (provider == provider_store::kTavrimenoVexoId &&
      holds(definition, provider_store::kCapabilityTavrimenoConnections) && !path.starts_with("room/")) {
    return handle_provider_window_request(
        workspace, json{{"room_id", room_id}, {"path", path}, {"data", data ? *data : json(nullptr)}});
  }
  return fail(outside_permissions());
}

}  // namespace

namespace provider_store {

std::optional<GrantedConnector> granted_builtin_connector(const Definition& definition) {
  static constexpr std::array<std::pair<std::string_view, GrantedConnector>, 3> kGrants = {{
      {"pohoda.collect", {"pohoda", "pohoda-varnex"}},
      {"folder.sync", {"sync", "tavrimeno-folder-sync"}},
      {"sapi.sync", {"sapi", "daze-ra-dudu"}},
  }};
  // The first match in table order wins: a definition holding both "pohoda.collect" and
  // "sapi.sync" is granted only the connector of the former.
  for (const auto& [capability, granted] : kGrants) {
    if (holds(definition, capability)) return granted;
  }
  return std::nullopt;
}

}  // namespace provider_store

Result<InnerRequest> handle_provider_bridge_request(Workspace& workspace, const json& request) {
  // Measured on the request written out as compact JSON: 1,500,000 bytes pass, one more is
  // refused.
  if (request.dump().size() > kMaxBridgeRequestBytes) return fail(outside_permissions());
  const std::string provider = text_member(request, "provider");
  auto definition = provider_store::find_installed_definition(workspace.provider_store(), provider);
  if (!definition) return fail(std::move(definition.error()));
  const std::string surface = text_member(request, "surface");
  const std::string room_id = text_member(request, "room_id");
  const std::string path = text_member(request, "path");
  const RequestData data = data_member(request);

  if (surface != "vexo" && surface != "room") return fail(outside_permissions());
  // A room id has no meaning on the "vexo" surface, so a request that carries one is refused, not
  // trimmed.
  if (surface == "vexo" && !room_id.empty()) return fail(outside_permissions());
  if (surface == "room") {
    if (!is_room_id(room_id)) return fail("room_missing", "Choose a saved Vexo room.");
    auto room = load_vexo_room(workspace, room_id);
    if (!room) return fail(std::move(room.error()));
    const auto saved_by = room->find("provider");
    // Without this match a provider could reach a room saved by another one just by sending its
    // id.
    if (saved_by == room->end() || !saved_by->is_string() || saved_by->get<std::string>() != provider) {
      return fail(outside_permissions());
    }
  }
  // Needs no capability, but comes after the surface and room checks, so it does not get round
  // them.
  if (path == "app/definition" && !data) return InnerRequest{"provider-store/definition", json{{"provider", provider}}};
  if (surface == "vexo") return vexo_surface(*definition, path, data);
  return room_surface(workspace, provider, *definition, room_id, path, data);
}

}  // namespace tesmora::workspace
