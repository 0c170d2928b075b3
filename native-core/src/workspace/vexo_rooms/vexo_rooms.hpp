// Vexo rooms: rooms opened from an installed Vexo (or the built-in Tavrimeno
// Vexo while the provider store has no registry). Each is a row of
// vexo_rooms in the creating workspace's store plus a workspace of its own in
// "vexo-rooms/<room id>" under that workspace's data folder, opened once and
// kept in the creating workspace's map of room workspaces.
//
// Lock order: the creating workspace's Vexo room lock, then a store lock (of
// its store or of the room's own store).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "workspace/store/request.hpp"
#include "workspace/vexo_rooms/pohoda_connector_actions.hpp"

namespace tesmora::workspace {

class Workspace;
class WorkspaceStore;  // workspace/store/store.hpp

inline constexpr std::string_view kVexoRoomsFolder = "vexo-rooms";
inline constexpr std::string_view kVexoSyncSpace = "tavrimeno-sync";
// The layers of the built-in Tavrimeno Vexo, in their order.
inline constexpr std::array<std::string_view, 4> kBuiltinVexoLayers = {"tavrimeno", "pohoda", "data-sync", "bridge"};

// The catalog entry of the built-in Tavrimeno Vexo.
nlohmann::json builtin_vexo_catalog();

// The room with this request id, or none.
[[nodiscard]] Result<std::optional<nlohmann::json>> find_vexo_room_by_request(WorkspaceStore& store,
                                                                                std::string_view request_id);
// Every saved room, by creation time and then id.
[[nodiscard]] Result<std::vector<nlohmann::json>> list_vexo_rooms(WorkspaceStore& store);

// Creates a room from {provider, name, layers (optional), request_id};
// the same request id with the same room answers the saved room again.
[[nodiscard]] Result<nlohmann::json> create_vexo_room(const std::shared_ptr<Workspace>& workspace,
                                                      const nlohmann::json& data);

// Writes the sync space named `name`, its room and the room's Tavrimeno row
// into a new room workspace, in one transaction.
[[nodiscard]] Result<void> seed_vexo_room_store(Workspace& room_workspace, std::string_view name);

// True when the room's `layers` is an array holding the text `layer`.
bool room_has_layer(const nlohmann::json& room, std::string_view layer);

// Runs {room_id, path, data (optional)} inside the room: on its own
// workspace, or at the POHODA connector for its connector paths (which read
// the room's binding through `binding`).
[[nodiscard]] Result<nlohmann::json> run_vexo_room_request(const std::shared_ptr<Workspace>& workspace,
                                                           const nlohmann::json& data,
                                                           const PohodaRoomBinding& binding);

}  // namespace tesmora::workspace
