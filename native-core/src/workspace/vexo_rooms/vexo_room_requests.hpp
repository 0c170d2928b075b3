// What the dispatcher asks of Vexo rooms: their requests and the saved Vexo
// room records.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/store/request.hpp"
#include "workspace/vexo_rooms/pohoda_connector_actions.hpp"

namespace tesmora::workspace {

class Workspace;

// Requests under "vexos/" (the raw path as received); a room's POHODA
// connector card reads the room's binding through `binding`.
[[nodiscard]] Result<nlohmann::json> handle_vexo_request(const std::shared_ptr<Workspace>& workspace,
                                                         std::string_view path,
                                                         const RequestData& data,
                                                         const PohodaRoomBinding& binding);
// The saved Vexo room record with id `room_id` (already checked to be 64
// lowercase hexadecimal digits).
[[nodiscard]] Result<nlohmann::json> load_vexo_room(Workspace& workspace, std::string_view room_id);
// The saved Vexo room `room_id`. Error: `room_missing` unless the id is 64
// lowercase hexadecimal digits (checked before the store is touched).
[[nodiscard]] Result<nlohmann::json> find_vexo_room(Workspace& workspace, std::string_view room_id);

}  // namespace tesmora::workspace
