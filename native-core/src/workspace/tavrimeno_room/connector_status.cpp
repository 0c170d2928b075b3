// "tavrimeno/connectors": for each accounting connector the workspace offers
// (kActivityConnectors, in order), the service's status of it in the room's
// company, a health event for its last error, and the paging of its
// activity feed into room events.
//
// Request (below the API base, with the bearer token):
//   GET /companies/{company_id}/apps/accounting/{kind}
// Reply member per connector:
//   {"available":false,"error_code","message"}   the status request failed
//   {<the ten status members, null when absent>,
//    "activity_available":bool[, "activity_message"]}
#include <string>

#include <nlohmann/json.hpp>
#include "json/members.hpp"

#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_text.hpp"
#include "workspace/activity_sync/activity_sync.hpp"
#include "workspace/sync_room/room_events.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/tavrimeno_room/file_sync_actions.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

constexpr const char* kStatusMembers[] = {"configured",   "installed",           "status",
                                          "last_error",   "last_seen_at",        "last_sync_at",
                                          "pending_export_count", "expected_company_ico", "setup_reasons",
                                          "live_verified"};

nlohmann::json status_entry(const nlohmann::json& status) {
  nlohmann::json entry = nlohmann::json::object();
  for (const char* name : kStatusMembers) {
    entry[name] = member_or_null(status, name);
  }
  return entry;
}

}  // namespace

Result<nlohmann::json> handle_connector_status_action(Workspace& workspace, tavrimeno::TavrimenoConnection& connection,
                                                      const SyncRoomContext& scope) {
  nlohmann::json reply = nlohmann::json::object();
  for (const ActivityConnector& row : kActivityConnectors) {
    if (!workspace.has_layer(row.kind)) continue;
    const std::string path = "/companies/" + tavrimeno::encode_path_segment(scope.company_id) +
                             "/apps/accounting/" + std::string(row.kind);
    auto status = tavrimeno::api_request_json(connection, http::Method::get, path);
    if (!status) {
      reply[std::string(row.connector)] = nlohmann::json{
          {"available", false}, {"error_code", status.error().code}, {"message", status.error().message}};
      continue;
    }
    nlohmann::json entry = status_entry(*status);
    // json::empty() is false for every string, so the text itself is tested.
    const nlohmann::json& last_error = entry["last_error"];
    if (last_error.is_string() && !last_error.get_ref<const std::string&>().empty()) {
      auto recorded = record_connector_health_event(workspace.store(), scope.room_id,
                                                    last_error.get_ref<const std::string&>(), row.connector,
                                                    scope.accounting_year);
      if (!recorded) return fail(recorded.error());
    }
    if (auto paged = sync_connector_activity(workspace, scope, row.connector, row.kind, connection); !paged) {
      entry["activity_available"] = false;
      entry["activity_message"] = paged.error().message;
    } else {
      entry["activity_available"] = true;
    }
    reply[std::string(row.connector)] = std::move(entry);
  }
  return reply;
}

}  // namespace tesmora::workspace
