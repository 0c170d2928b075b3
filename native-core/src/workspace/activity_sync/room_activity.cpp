/*
 * Forwards each call the sync task makes through RoomActivity to the free function of the same
 * name in this namespace, handing arguments and result through unchanged. The adapter keeps no
 * state of its own, so a single instance can serve every workspace.
 */
#include "workspace/activity_sync/room_activity.hpp"

#include "workspace/pohoda/pohoda_watch_checks.hpp"
#include "workspace/sync_room/activity_intake.hpp"
#include "workspace/sync_room/transfer_events.hpp"

namespace tesmora::workspace {

namespace {

class RoomFunctions final : public RoomActivity {
 public:
  Result<void> run_pohoda_watch_checks(Workspace& workspace) override {
    // The workspace:: qualifier is needed: inside the class the bare name finds this member first,
    // and the call would recurse without end.
    return workspace::run_pohoda_watch_checks(workspace);
  }
  Result<void> post_transfer_events(Workspace& workspace, std::string_view room_id, const tavrimeno::SyncState& state,
                                    std::string_view company_id, std::uint32_t accounting_year) override {
    return workspace::post_transfer_events(workspace, room_id, state, company_id, accounting_year);
  }
  Result<bool> claim_activity_check(Workspace& workspace, std::string_view room_id) override {
    return workspace::claim_activity_check(workspace, room_id);
  }
  Result<std::string> load_activity_cursor(Workspace& workspace, std::string_view room_id,
                                           std::string_view connector) override {
    return workspace::load_activity_cursor(workspace, room_id, connector);
  }
  Result<void> record_connector_activity(Workspace& workspace, const nlohmann::json& items, std::string_view room_id,
                                         std::string_view connector, std::string_view next_cursor) override {
    return workspace::record_connector_activity(workspace, items, room_id, connector, next_cursor);
  }
};

}  // namespace

RoomActivity& room_activity_functions() {
  // Built on the first call, which the language makes thread-safe, and alive until the program
  // exits, so callers may keep the reference.
  static RoomFunctions functions;
  return functions;
}

}  // namespace tesmora::workspace
