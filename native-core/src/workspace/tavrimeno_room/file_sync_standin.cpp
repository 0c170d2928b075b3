// Stand-in until the room's file-sync actions and connector status are built.
#include "workspace/tavrimeno_room/file_sync_actions.hpp"

#include <nlohmann/json.hpp>

#include "workspace/unavailable.hpp"

namespace tesmora::workspace {

// Fails before looking at the path or data, so all of kFileSyncPaths get this one error, and the
// store stays as the router opened it.
Result<nlohmann::json> handle_file_sync_action(Workspace&, tavrimeno::TavrimenoConnection&, tavrimeno::SyncStore&,
                                               const tavrimeno::AccountContext&, const SyncRoomContext&,
                                               std::string_view, const nlohmann::json&) {
  return fail(feature_unavailable("The room's file sync"));
}

// The router reaches this only after the sign-in and room scope checks, so their errors come
// before this one.
Result<nlohmann::json> handle_connector_status_action(Workspace&, tavrimeno::TavrimenoConnection&,
                                                      const SyncRoomContext&) {
  return fail(feature_unavailable("Connector status"));
}

}  // namespace tesmora::workspace
