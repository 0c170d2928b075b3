// The router of the sync room. Order of recognition, and why:
//   A. paths that need no sign-in, each with the sync room id first where it
//      works on the room, so a missing room is reported before the data is
//      looked at;
//   B. the signed-in account (refreshed when about to expire); then bind and
//      company; then the room bound to that account for the rest;
//   C. the account's sync store, opened (its lock file taken) only now, so
//      an unknown path answers not_signed_in, sync_room_missing,
//      sync_company_required or sync_busy before sync_action. The store is
//      an object of this function and closes on every exit.
// Prefix matches compare leading bytes only: "tavrimeno/money/folders" also
// takes "tavrimeno/money/foldersX".
#include "workspace/tavrimeno_room/tavrimeno_actions.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "tavrimeno/page_results.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_scope.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_store.hpp"
#include "workspace/money_s3/money_actions.hpp"
#include "workspace/pohoda/pohoda_actions.hpp"
#include "workspace/sync_room/room_events.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/sync_room/sync_room_errors.hpp"
#include "workspace/sync_room/sync_room_scope.hpp"
#include "workspace/tavrimeno_room/account_actions.hpp"
#include "workspace/tavrimeno_room/direct_conversation_actions.hpp"
#include "workspace/tavrimeno_room/file_sync_actions.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

using tavrimeno::TavrimenoConnection;

constexpr std::uint32_t kDefaultYear = 2026;

struct Request {
  Workspace& workspace;
  const std::filesystem::path& sync_base;
  std::string_view path;
  TavrimenoConnection& connection;
  const nlohmann::json& data;
};

// The year of the room settings when it fits an account's sync records,
// else the default the row starts with.
std::uint32_t settings_year(const nlohmann::json& settings) {
  const auto year = settings.find("accounting_year");
  if (year == settings.end() || !year->is_number_integer()) return kDefaultYear;
  const auto value = year->get<std::int64_t>();
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return kDefaultYear;
  return static_cast<std::uint32_t>(value);
}

// True when the room's stored scope is the scope key of `account`; a
// missing scope never matches.
bool scope_matches(const nlohmann::json& settings, const std::optional<tavrimeno::AccountContext>& account) {
  if (!account) return false;
  const auto scope = settings.find("scope");
  return scope != settings.end() && scope->is_string() && *scope == tavrimeno::account_scope_key(*account);
}

// The account's sync state of the room's company and year when the room is
// bound to the signed-in account, else the empty state.
Result<tavrimeno::SyncState> room_sync_state(const Request& request, const nlohmann::json& settings,
                                             const std::optional<tavrimeno::AccountContext>& account) {
  const std::string_view company_id = json_str(settings, "company_id");
  if (!scope_matches(settings, account) || company_id.empty()) return tavrimeno::SyncState{};
  tavrimeno::SyncState state;
  {
    // Opened for one read: the lock file goes with the store at the block's end.
    auto store = tavrimeno::open_sync_store(request.sync_base, *account);
    if (!store) return fail(tavrimeno::to_error(store.error()));
    state = std::move(store->state);
  }
  return tavrimeno::filter_sync_state_to_scope(state, company_id, settings_year(settings));
}

Result<nlohmann::json> room_state(const Request& request) {
  auto room_id = sync_room_id(request.workspace);
  if (!room_id) return fail(room_id.error());
  auto settings = read_room_settings(request.workspace, *room_id);
  if (!settings) return fail(settings.error());
  std::optional<tavrimeno::AccountContext> account;
  nlohmann::json report = nullptr;
  if (auto signed_in = tavrimeno::signed_in_account(request.connection)) {
    account = tavrimeno::AccountContext{signed_in->environment, signed_in->profile.workspace_id,
                                        signed_in->profile.user_id};
    report = tavrimeno::connection_report_to_value(*signed_in);
  }
  const bool account_matches = scope_matches(*settings, account);
  auto state = room_sync_state(request, *settings, account);
  if (!state) return fail(state.error());
  auto events = list_room_events(request.workspace.store(), *room_id);
  if (!events) return fail(events.error());
  auto pohoda = pohoda_local_state(request.workspace, *room_id);
  nlohmann::json pohoda_local =
      pohoda ? std::move(*pohoda) : nlohmann::json{{"configured", false}, {"error", pohoda.error().message}};
  settings->erase("scope");
  return nlohmann::json{{"account_matches", account_matches},
                        {"config", std::move(*settings)},
                        {"events", std::move(*events)},
                        {"execution",
                         {{"files", "Selected folders on this machine"},
                          {"money_s3", "Laptop folder \u00b7 Money S3 XML exchange \u00b7 no device pairing"},
                          {"pohoda", "Local XML workspace; optional Windows helper"}}},
                        {"pohoda_local", std::move(pohoda_local)},
                        {"report", std::move(report)},
                        {"room_id", std::move(*room_id)},
                        {"sync", tavrimeno::sync_state_to_value(*state)}};
}

Result<nlohmann::json> phone_updates(const Request& request) {
  auto room_id = sync_room_id(request.workspace);
  if (!room_id) return fail(room_id.error());
  const std::string_view policy = json_str(request.data, "policy");
  if (policy != "off" && policy != "errors" && policy != "all") return fail(invalid_policy());
  if (auto saved = set_phone_updates(request.workspace, policy, *room_id); !saved) return fail(saved.error());
  return nlohmann::json{{"affects", "Future connector updates; copies already received stay on the phone."},
                        {"saved", true}};
}

// Runs a Money S3 action; its failure is recorded once per request and
// error code as a room event before it is answered.
Result<nlohmann::json> money_action(const Request& request, const SyncRoomContext& scope) {
  auto reply = handle_money_action(request.workspace, request.connection, scope.room_id, scope.company_id,
                                   scope.accounting_year, request.path, request.data);
  if (reply) return reply;
  const nlohmann::json fingerprint_source = nlohmann::json::array(
      {std::string(request.path), member_or_null(request.data, "operation_id"), member_or_null(request.data, "file_id"),
       member_or_null(request.data, "source_name"), reply.error().code});
  const std::string fingerprint = sha256_hex(tesmora::json::to_compact_json(fingerprint_source));
  if (auto recorded = record_money_failure_event(request.workspace.store(), scope.room_id, fingerprint, reply.error(),
                                                 request.path);
      !recorded) {
    return fail(recorded.error());
  }
  return reply;
}

// Phase A. Nothing for a path this phase does not take.
std::optional<Result<nlohmann::json>> without_sign_in(const Request& request) {
  const std::string_view path = request.path;
  Workspace& ws = request.workspace;
  if (path == "tavrimeno/setup") return create_sync_room(ws);
  if (path == "tavrimeno/state") return room_state(request);

  // The room's own paths find the room first.
  const bool room_path = path == "tavrimeno/phone" || path.starts_with("tavrimeno/pohoda/mserver/") ||
                         path.starts_with("tavrimeno/pohoda/local/") || path == "tavrimeno/pohoda/watch/state" ||
                         path == "tavrimeno/pohoda/watch/pause" || path.starts_with("tavrimeno/money/folders");
  if (room_path) {
    auto room_id = sync_room_id(ws);
    if (!room_id) return fail(room_id.error());
    if (path == "tavrimeno/phone") {
      auto granted = grant_sync_room_to_phone(ws, *room_id, json_str(request.data, "device_id"));
      if (!granted) return fail(granted.error());
      return nlohmann::json{{"approved", true}};
    }
    if (path.starts_with("tavrimeno/pohoda/mserver/")) {
      return handle_pohoda_mserver_action(*room_id, path, ws, request.data);
    }
    if (path.starts_with("tavrimeno/pohoda/local/")) {
      return handle_pohoda_local_action(ws, *room_id, path, request.data);
    }
    if (path.starts_with("tavrimeno/pohoda/watch/")) return handle_pohoda_watch_action(ws, *room_id, path);
    return handle_money_folder_action(ws, *room_id, path, request.data);
  }
  if (path == "tavrimeno/conversations" || path.starts_with("tavrimeno/conversation/")) {
    return handle_direct_conversation_action(ws, request.connection, path, request.data);
  }
  if (path == "tavrimeno/notifications") return phone_updates(request);
  if (path == "tavrimeno/share-event") {
    auto room_id = sync_room_id(ws);
    if (!room_id) return fail(room_id.error());
    if (auto shared = share_room_event(ws.store(), *room_id, request.data); !shared) return fail(shared.error());
    return nlohmann::json{{"shared", true}};
  }
  return handle_sign_in_action(ws, request.connection, path, request.data);
}

// Phases B and C.
Result<nlohmann::json> with_account(const Request& request) {
  const std::string_view path = request.path;
  Workspace& ws = request.workspace;
  if (auto fresh = tavrimeno::ensure_signed_in_account(request.connection); !fresh) {
    return fail(tavrimeno::to_error(fresh.error()));
  }
  auto signed_in = tavrimeno::signed_in_account_context(request.connection);
  if (!signed_in) return fail(tavrimeno::to_error(signed_in.error()));
  const tavrimeno::AccountContext& account = *signed_in;
  if (path == "tavrimeno/bind") return bind_room_to_company(ws, request.connection, account, request.data);
  if (path == "tavrimeno/company") {
    return check_company_choice(request.connection, json_str(request.data, "company_id"));
  }

  auto scope = read_sync_room_scope(ws, account);
  if (!scope) return fail(scope.error());
  if (path == "tavrimeno/open-setup") return setup_page_address(request.connection, account, *scope, request.data);
  if (path.starts_with("tavrimeno/money/")) return money_action(request, *scope);
  if (path == "tavrimeno/connectors") return handle_connector_status_action(ws, request.connection, *scope);
  if (path == "tavrimeno/pohoda/watch/start") {
    auto company = check_company_choice(request.connection, scope->company_id);
    if (!company) return fail(company.error());
    return start_pohoda_watch(ws, scope->room_id, scope->company_id, scope->accounting_year, *company, request.data);
  }

  auto store = tavrimeno::open_sync_store(request.sync_base, account);
  if (!store) return fail(tavrimeno::to_error(store.error()));
  for (const std::string_view file_path : kFileSyncPaths) {
    if (path == file_path) {
      return handle_file_sync_action(ws, request.connection, *store, account, *scope, path, request.data);
    }
  }
  return fail(sync_action());
}

}  // namespace

Result<nlohmann::json> handle_tavrimeno_action(const std::shared_ptr<Workspace>& workspace,
                                               const std::filesystem::path& sync_base, std::string_view path,
                                               TavrimenoConnection& connection, const nlohmann::json& data) {
  const Request request{*workspace, sync_base, path, connection, data};
  if (auto answered = without_sign_in(request)) return std::move(*answered);
  return with_account(request);
}

}  // namespace tesmora::workspace
