// The local POHODA exchange of the sync room, as the room router reaches it:
// the local exchange folder, the results-folder watch and the mServer check.
// Each answers a JSON value or an `Error`; the router returns either
// unchanged. Any thread may call them; each takes the locks it needs.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;
class WorkspaceStore;  // workspace/store/store.hpp

// Paths beginning "tavrimeno/pohoda/mserver/" for the sync room `room_id`.
[[nodiscard]] Result<nlohmann::json> handle_pohoda_mserver_action(std::string_view room_id, std::string_view path,
                                                                  Workspace& workspace, const nlohmann::json& data);

// Paths beginning "tavrimeno/pohoda/local/" for the sync room `room_id`.
[[nodiscard]] Result<nlohmann::json> handle_pohoda_local_action(Workspace& workspace, std::string_view room_id,
                                                                std::string_view path, const nlohmann::json& data);

// The room's local exchange folder state, as "tavrimeno/state" shows it
// under "pohoda_local".
[[nodiscard]] Result<nlohmann::json> pohoda_local_state(Workspace& workspace, std::string_view room_id);

// "tavrimeno/pohoda/watch/state" and "tavrimeno/pohoda/watch/pause": the
// room's watch state, paused first for a path ending "/pause".
[[nodiscard]] Result<nlohmann::json> handle_pohoda_watch_action(Workspace& workspace, std::string_view room_id,
                                                                std::string_view path);

// "tavrimeno/pohoda/watch/start" for the bound room: `company` is the
// checked company object {"ico", "id", "name"}, `data` the request data.
[[nodiscard]] Result<nlohmann::json> start_pohoda_watch(Workspace& workspace, std::string_view room_id,
                                                        std::string_view company_id, std::uint32_t accounting_year,
                                                        const nlohmann::json& company, const nlohmann::json& data);

// The room's watch state; without a watch {"configured": false, "mode":
// "local_xml", "watching": false}.
[[nodiscard]] Result<nlohmann::json> load_pohoda_watch_state(WorkspaceStore& store, std::string_view room_id);

}  // namespace tesmora::workspace
