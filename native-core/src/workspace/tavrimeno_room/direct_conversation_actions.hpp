// The direct conversations of the sync room: "tavrimeno/conversations" and
// every path beginning "tavrimeno/conversation/", reached before any
// sign-in. Answers a JSON value or an `Error`; the caller holds the lock of
// `connection`.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::tavrimeno {
struct TavrimenoConnection;
}

namespace tesmora::workspace {

class Workspace;

[[nodiscard]] Result<nlohmann::json> handle_direct_conversation_action(Workspace& workspace,
                                                                       tavrimeno::TavrimenoConnection& connection,
                                                                       std::string_view path,
                                                                       const nlohmann::json& data);

}  // namespace tesmora::workspace
