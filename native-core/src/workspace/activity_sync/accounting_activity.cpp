// The accounting-activity pass of the background sync task: per connector,
// pages of the service's activity feed handed to the sync room with the
// cursor after each page.
//
// Page reply (only these members are read):
//   {"items":[...],            required array, handed on unchanged
//    "next_cursor":"...",      optional text: the position after this page
//    "has_more":true}          optional; only the JSON value true continues
#include <utility>

#include <nlohmann/json.hpp>

#include "core/form.hpp"
#include "core/url.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_text.hpp"
#include "workspace/activity_sync/activity_sync.hpp"
#include "workspace/activity_sync/activity_sync_errors.hpp"
#include "workspace/sync_room/sync_room_scope.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// Never contacted: only the path and query built on it are sent, below the
// API base of the session's environment.
constexpr std::string_view kPlaceholderBase = "https://tavrimeno.invalid/";

}  // namespace

Result<std::string> activity_request_path(std::string_view company_id, std::string_view kind,
                                          std::uint32_t accounting_year, std::string_view cursor) {
  const std::string company_segment = tavrimeno::encode_path_segment(company_id);
  std::string reference = "companies/" + company_segment + "/apps/accounting/" + std::string(kind) + "/activity";
  reference += "?accounting_year=" + std::to_string(accounting_year);
  reference += "&limit=" + std::string(kActivityPageLimit);
  if (!cursor.empty()) reference += "&cursor=" + form_urlencode(cursor);

  static const Result<Url> base = parse_url(kPlaceholderBase);
  if (!base) return fail(base.error());
  auto url = parse_url(reference, *base);
  if (!url) return fail(url.error());
  // An id that reads as a dot segment ("%2E%2E") would be resolved away by
  // the parser and move the request to another endpoint.
  const std::vector<std::string> expected = {"companies", company_segment, "apps", "accounting", std::string(kind),
                                             "activity"};
  if (url->path != expected || !url->query) return fail(invalid_url());
  return url->pathname() + "?" + *url->query;
}

Result<void> sync_accounting_activity(Workspace& workspace, tavrimeno::TavrimenoConnection& connection,
                                      RoomActivity& room) {
  auto account = tavrimeno::signed_in_account_context(connection);
  if (!account) return fail(tavrimeno::workspace_error_from_connect(account.error()));
  auto scope = read_sync_room_scope(workspace, *account);
  if (!scope) return fail(std::move(scope.error()));

  // The claim sets the room's check time before any request, so a failure
  // below still spaces the next attempt by 30 s.
  auto claimed = room.claim_activity_check(workspace, scope->room_id);
  if (!claimed) return fail(std::move(claimed.error()));
  if (!*claimed) return {};
  if (auto fresh = tavrimeno::ensure_signed_in_account(connection); !fresh) {
    return fail(tavrimeno::workspace_error_from_connect(fresh.error()));
  }

  for (const ActivityConnector& row : kActivityConnectors) {
    if (!workspace.has_layer(row.kind)) continue;
    (void)sync_connector_activity(workspace, *scope, row.connector, row.kind, connection, room);
  }
  return {};
}

Result<void> sync_connector_activity(Workspace& workspace, const SyncRoomContext& scope, std::string_view connector,
                                     std::string_view kind, tavrimeno::TavrimenoConnection& connection,
                                     RoomActivity& room) {
  auto stored = room.load_activity_cursor(workspace, scope.room_id, connector);
  if (!stored) return fail(std::move(stored.error()));
  std::string cursor = std::move(*stored);

  for (std::size_t page = 0; page < kActivityPagesPerCheck; ++page) {
    auto path = activity_request_path(scope.company_id, kind, scope.accounting_year, cursor);
    if (!path) return fail(std::move(path.error()));
    auto reply = tavrimeno::api_request_json(connection, http::Method::get, *path);
    if (!reply) return fail(tavrimeno::workspace_error_from_connect(reply.error()));

    const nlohmann::json* items = nullptr;
    if (reply->is_object()) {
      const auto found = reply->find("items");
      if (found != reply->end() && found->is_array()) items = &*found;
    }
    if (!items) return fail(not_an_activity_page());

    std::string next = cursor;
    if (const auto found = reply->find("next_cursor"); found != reply->end() && found->is_string()) {
      next = found->get<std::string>();
    }
    if (next.size() > kMaxActivityCursorBytes) return fail(invalid_activity_cursor());

    if (auto recorded = room.record_connector_activity(workspace, *items, scope.room_id, connector, next);
        !recorded) {
      return fail(std::move(recorded.error()));
    }

    const auto more = reply->find("has_more");
    const bool has_more = more != reply->end() && more->is_boolean() && more->get<bool>();
    if (!has_more || next == cursor) return {};
    cursor = std::move(next);
  }
  return {};
}

}  // namespace tesmora::workspace
