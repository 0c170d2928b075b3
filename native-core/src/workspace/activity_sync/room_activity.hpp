// What the background sync task calls outside the sync engine: the POHODA
// results-folder watch and the four operations of the sync room, behind one
// small interface so that tests can drive the task with a recording double.
// The shipped program uses room_activity_functions(), which calls the real
// functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::tavrimeno {
struct SyncState;
}

namespace tesmora::workspace {

class Workspace;

class RoomActivity {
 public:
  virtual ~RoomActivity() = default;
  // run_pohoda_watch_checks (tavrimeno_room/pohoda_watch_checks.hpp).
  [[nodiscard]] virtual Result<void> run_pohoda_watch_checks(Workspace& workspace) = 0;
  // post_transfer_events (tavrimeno_room/transfer_events.hpp).
  [[nodiscard]] virtual Result<void> post_transfer_events(Workspace& workspace, std::string_view room_id,
                                                          const tavrimeno::SyncState& state,
                                                          std::string_view company_id,
                                                          std::uint32_t accounting_year) = 0;
  // claim_activity_check, load_activity_cursor, record_connector_activity
  // (tavrimeno_room/activity_intake.hpp).
  [[nodiscard]] virtual Result<bool> claim_activity_check(Workspace& workspace, std::string_view room_id) = 0;
  [[nodiscard]] virtual Result<std::string> load_activity_cursor(Workspace& workspace, std::string_view room_id,
                                                                 std::string_view connector) = 0;
  [[nodiscard]] virtual Result<void> record_connector_activity(Workspace& workspace, const nlohmann::json& items,
                                                               std::string_view room_id,
                                                               std::string_view connector,
                                                               std::string_view next_cursor) = 0;
};

// The sync room's own operations; stateless, shared by every workspace.
RoomActivity& room_activity_functions();

}  // namespace tesmora::workspace
