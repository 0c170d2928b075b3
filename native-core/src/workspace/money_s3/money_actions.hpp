// The Money S3 exchange of the sync room, as the room router reaches it.
// Each answers a JSON value or an `Error`, which the router returns (a
// failure of handle_money_action is first recorded as a room event).
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::tavrimeno {
struct TavrimenoConnection;
}

namespace tesmora::workspace {

class Workspace;

// Paths beginning "tavrimeno/money/folders": the room's laptop exchange
// folder. Needs no sign-in.
[[nodiscard]] Result<nlohmann::json> handle_money_folder_action(Workspace& workspace, std::string_view room_id,
                                                                std::string_view path, const nlohmann::json& data);

// Every other path beginning "tavrimeno/money/", for the room bound to
// `company_id` and `accounting_year`; the caller holds the lock of
// `connection`, whose account is signed in.
[[nodiscard]] Result<nlohmann::json> handle_money_action(Workspace& workspace,
                                                         tavrimeno::TavrimenoConnection& connection,
                                                         std::string_view room_id, std::string_view company_id,
                                                         std::uint32_t accounting_year, std::string_view path,
                                                         const nlohmann::json& data);

}  // namespace tesmora::workspace
