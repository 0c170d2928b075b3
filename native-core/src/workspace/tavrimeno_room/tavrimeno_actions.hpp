// What the dispatcher and the desktop stage ask of the Tavrimeno room: its
// router for every request under "tavrimeno/".
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::tavrimeno {
struct TavrimenoConnection;
}

namespace tesmora::workspace {

class Workspace;

// Answers the request `path` (beginning "tavrimeno/", compared byte for
// byte) with `data` (the request data, or an empty object) on `connection`,
// which the caller has locked for the whole call: the workspace's own
// connection from the dispatcher, the desktop's own from the desktop stage.
// The account's sync store is opened below `sync_base` (the workspace folder
// from the dispatcher, the application data folder from the desktop stage).
// Runs on the caller's thread. Paths are tried in three phases:
//   A. without sign-in: set-up, state, phone, notifications, share-event,
//      sign-in and saved login, and the POHODA, Money S3 folder and
//      conversation paths handed on;
//   B. with the signed-in account: bind and company; then, with the room
//      bound to that account, open-setup, Money S3, connectors and the
//      POHODA watch start;
//   C. with the account's sync store open (closed on every exit): the
//      file-sync paths. Anything else is sync_action.
// Answers the action's JSON value or its `Error`, unchanged.
[[nodiscard]] Result<nlohmann::json> handle_tavrimeno_action(const std::shared_ptr<Workspace>& workspace,
                                                             const std::filesystem::path& sync_base,
                                                             std::string_view path,
                                                             tavrimeno::TavrimenoConnection& connection,
                                                             const nlohmann::json& data);

}  // namespace tesmora::workspace
