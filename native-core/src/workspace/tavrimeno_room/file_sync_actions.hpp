// The room's document sync actions and connector status, as the room router
// reaches them once the account is signed in and the room is bound to it.
// Each answers a JSON value or an `Error`; the caller holds the lock of
// `connection` for the whole call.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::tavrimeno {
struct TavrimenoConnection;
struct AccountContext;
class SyncStore;
}  // namespace tesmora::tavrimeno

namespace tesmora::workspace {

class Workspace;
struct SyncRoomContext;

// The router's file-sync paths, each exact: "tavrimeno/files/run", "save",
// "tick", "state", "pause", "retry", "resolve", "formats" and "preview".
//
// "resolve" answers an upload whose outcome is unknown once the user
// checked it in Tavrimeno: data {"transfer_id", "outcome": "not_sent" (it
// is uploaded at the next run) or "imported" (it is done)}; the page asks
// the user to confirm which one first. An `outcome` of anything else:
// invalid_input "Choose whether the file reached Tavrimeno.".
inline constexpr std::string_view kFileSyncPaths[] = {
    "tavrimeno/files/run",     "tavrimeno/files/save",    "tavrimeno/files/tick",
    "tavrimeno/files/state",   "tavrimeno/files/pause",   "tavrimeno/files/retry",
    "tavrimeno/files/resolve", "tavrimeno/files/formats", "tavrimeno/files/preview"};

// One of kFileSyncPaths on the account's open sync `store` (opened and
// closed by the router) for the room `scope`.
[[nodiscard]] Result<nlohmann::json> handle_file_sync_action(Workspace& workspace,
                                                             tavrimeno::TavrimenoConnection& connection,
                                                             tavrimeno::SyncStore& store,
                                                             const tavrimeno::AccountContext& account,
                                                             const SyncRoomContext& scope, std::string_view path,
                                                             const nlohmann::json& data);

// "tavrimeno/connectors": the room's two accounting connectors as the
// service sees them, for the room `scope`.
[[nodiscard]] Result<nlohmann::json> handle_connector_status_action(Workspace& workspace,
                                                                    tavrimeno::TavrimenoConnection& connection,
                                                                    const SyncRoomContext& scope);

}  // namespace tesmora::workspace
