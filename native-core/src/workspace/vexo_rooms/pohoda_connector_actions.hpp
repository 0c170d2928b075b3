// The POHODA connector's card inside a Vexo room: "tavrimeno/pohoda/
// connector/state" (the connector's status with its state for the room) and
// "tavrimeno/pohoda/connector/act" (one of thirteen room actions, forwarded
// to the connector; "save" and "claim" carry the room's company and year).
//
// Blocks the calling worker for the status, the room's own requests and one
// loopback request in turn; holds no lock across them.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

// How the room's own requests ("tavrimeno/state", "tavrimeno/company") are
// sent. Their router sits above this part, so the program hands it in.
using RoomRequest =
    std::function<Result<nlohmann::json>(const std::shared_ptr<Workspace>&, std::string_view, const RequestData&)>;

// Always "tavrimeno-sk".
inline constexpr std::string_view kPohodaTenantId = "tavrimeno-sk";

// The room's company and year for "save" and "claim": {"company_name",
// "company_ico", "accounting_year", "cloud_url", "tenant_id"}. Errors: those
// of the two room requests unchanged; "connector_room_unbound".
[[nodiscard]] Result<nlohmann::json> pohoda_room_context(const std::shared_ptr<Workspace>& main,
                                                         const std::shared_ptr<Workspace>& room,
                                                         const RoomRequest& room_request);

// Runs the room action `path` (beginning "tavrimeno/pohoda/connector/") of
// the Vexo room `room_id`, whose workspace is `room`, with `data`; the
// room's own requests go through `room_request`.
[[nodiscard]] Result<nlohmann::json> handle_pohoda_connector_action(
    const std::shared_ptr<Workspace>& main, const std::shared_ptr<Workspace>& room,
    std::string_view room_id, std::string_view path, const RequestData& data, const RoomRequest& room_request);

}  // namespace tesmora::workspace
