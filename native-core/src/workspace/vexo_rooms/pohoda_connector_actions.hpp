// The POHODA connector's card inside a Vexo room: "tavrimeno/pohoda/
// connector/state" (the connector's status with its state for the room) and
// "tavrimeno/pohoda/connector/act" (one of thirteen room actions, forwarded
// to the connector; "save" and "claim" carry the room's company and year).
//
// Blocks the calling worker for the status, the reads of the room's binding
// and one loopback request in turn; holds no lock across them.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

// The two answers of the room's Tavrimeno binding that the card reads, each
// the JSON the Tavrimeno router answers on the room's own workspace. That
// router sits above this part, so the composition root builds these from it
// (workspace/pohoda_room_binding.hpp) and hands them in: the card can ask for
// these two answers and for nothing else.
struct PohodaRoomBinding {
  // The room's Tavrimeno state; the card reads its "config" ("company_id",
  // "accounting_year"), "account_matches" and "report" ("environment").
  std::function<Result<nlohmann::json>(const std::shared_ptr<Workspace>& room)> read_state;
  // The company `company_id` as the room's account sees it; the card reads
  // its "ico" and "name".
  std::function<Result<nlohmann::json>(const std::shared_ptr<Workspace>& room, std::string_view company_id)>
      read_company;
};

// Always "tavrimeno-sk".
inline constexpr std::string_view kPohodaTenantId = "tavrimeno-sk";

// The room's company and year for "save" and "claim": {"company_name",
// "company_ico", "accounting_year", "cloud_url", "tenant_id"}, read through
// `binding`. Errors: those of the two reads unchanged; "connector_room_unbound".
[[nodiscard]] Result<nlohmann::json> pohoda_room_context(const std::shared_ptr<Workspace>& main,
                                                         const std::shared_ptr<Workspace>& room,
                                                         const PohodaRoomBinding& binding);

// Runs the room action `path` (beginning "tavrimeno/pohoda/connector/") of
// the Vexo room `room_id`, whose workspace is `room`, with `data`; "save"
// and "claim" read the room's binding through `binding`.
[[nodiscard]] Result<nlohmann::json> handle_pohoda_connector_action(
    const std::shared_ptr<Workspace>& main, const std::shared_ptr<Workspace>& room,
    std::string_view room_id, std::string_view path, const RequestData& data, const PohodaRoomBinding& binding);

}  // namespace tesmora::workspace
