// The room's file-sync actions: every one works on the account's sync store
// the router opened, limited to the room's company and accounting year, and
// (except formats and preview) answers the common state reply:
//   1. post_transfer_events of the state (its failure is the reply);
//   2. the state cut down to the room's company and year;
//   3. that state as {"transfers":[...],"workflows":[...]}.
// A run's reply adds "left_for_next_run": {"polls": n, "sends": n}, the due
// transfers its pass left for the next one.
// The tick is the background task's workflow pass (run_due_workflows) run
// once on request: nothing scheduled or due means no request and no write;
// unlike the task, an access check that could not be made ends the tick with
// its error and writes nothing for that workflow.
#include "workspace/tavrimeno_room/file_sync_actions.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "tavrimeno/due_workflows.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_preview.hpp"
#include "tavrimeno/sync_preview_workflow.hpp"
#include "tavrimeno/sync_run.hpp"
#include "tavrimeno/sync_run_selection.hpp"
#include "tavrimeno/sync_scope.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_state.hpp"
#include "tavrimeno/sync_store.hpp"
#include "tavrimeno/sync_workflow.hpp"
#include "tavrimeno/sync_workflow_check.hpp"
#include "workspace/sync_room/activity_intake.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/sync_room/sync_room_errors.hpp"
#include "workspace/sync_room/transfer_events.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

using tavrimeno::SyncState;

template <class T>
Result<T> from_connect(tavrimeno::ConnectResult<T> result) {
  if (!result) return fail(tavrimeno::workspace_error_from_connect(result.error()));
  return std::move(*result);
}

struct Action {
  Workspace& workspace;
  tavrimeno::TavrimenoConnection& connection;
  tavrimeno::SyncStore& store;
  const SyncRoomContext& scope;
  const nlohmann::json& data;

  Result<void> post_events(const SyncState& state) const {
    return post_transfer_events(workspace, scope.room_id, state, scope.company_id, scope.accounting_year);
  }

  Result<nlohmann::json> state_reply(const SyncState& state) const {
    if (auto posted = post_events(state); !posted) return fail(posted.error());
    try {
      return tavrimeno::sync_state_to_value(
          tavrimeno::filter_sync_state_to_scope(state, scope.company_id, scope.accounting_year));
    } catch (const nlohmann::json::exception&) {
      return fail(invalid_data());
    }
  }

  Result<nlohmann::json> state_reply(Result<SyncState> state) const {
    if (!state) return fail(state.error());
    return state_reply(*state);
  }

  Result<void> check_workflow(std::string_view workflow_id) const {
    return tavrimeno::check_workflow_in_scope(store.state.workflows, workflow_id, scope.company_id,
                                              scope.accounting_year);
  }

  Result<nlohmann::json> save() const {
    auto workflow = tavrimeno::read_workflow(member_or_null(data, "workflow"));
    if (!workflow) return fail(invalid_data());
    if (workflow->company_id != scope.company_id || workflow->accounting_year != scope.accounting_year) {
      return fail(workflow_out_of_room_scope());
    }
    return state_reply(from_connect(tavrimeno::save_workflow(std::move(*workflow), store, connection)));
  }

  Result<nlohmann::json> pause() const {
    const std::string_view workflow_id = json_str(data, "workflow_id");
    if (auto in_scope = check_workflow(workflow_id); !in_scope) return fail(in_scope.error());
    const nlohmann::json& paused = member_or_null(data, "paused");
    if (!paused.is_boolean()) return fail(pause_choice_missing());
    return state_reply(from_connect(tavrimeno::set_workflow_paused(store, workflow_id, paused.get<bool>())));
  }

  // The id of the room's transfer named by the data's "transfer_id".
  Result<std::string> room_transfer_id() const {
    const std::string_view transfer_id = json_str(data, "transfer_id");
    const auto& transfers = store.state.transfers;
    const auto found = std::find_if(transfers.begin(), transfers.end(), [&](const tavrimeno::Transfer& t) {
      return t.id == transfer_id && t.company_id == scope.company_id && t.accounting_year == scope.accounting_year;
    });
    if (found == transfers.end()) return fail(transfer_out_of_room_scope());
    return found->id;
  }

  Result<nlohmann::json> retry() const {
    auto id = room_transfer_id();
    if (!id) return fail(id.error());
    return state_reply(from_connect(tavrimeno::retry_transfer(store, *id)));
  }

  Result<nlohmann::json> resolve() const {
    auto id = room_transfer_id();
    if (!id) return fail(id.error());
    const std::string_view outcome = json_str(data, "outcome");
    if (outcome != "not_sent" && outcome != "imported") return fail(outcome_choice_missing());
    const auto answer = outcome == "imported" ? tavrimeno::UnknownOutcome::imported : tavrimeno::UnknownOutcome::not_sent;
    return state_reply(from_connect(tavrimeno::resolve_unknown_outcome(store, *id, answer)));
  }

  Result<nlohmann::json> run() const {
    auto selection = tavrimeno::read_run_selection(member_or_null(data, "selection"));
    if (!selection) return fail(invalid_data());
    if (auto in_scope = check_workflow(selection->workflow_id); !in_scope) return fail(in_scope.error());
    tavrimeno::PassReport left;
    auto ran = tavrimeno::run_workflow(*selection, store, connection, tavrimeno::RunMode::manual,
                                       platform::system_local_files(), &left);
    // Transfers made before a failure stay in the store: the room hears of
    // them either way, and a failure to record that is the reply.
    if (auto posted = post_events(store.state); !posted) return fail(posted.error());
    if (!ran) return fail(tavrimeno::workspace_error_from_connect(ran.error()));
    auto reply = state_reply(*ran);
    if (!reply) return reply;
    (*reply)["left_for_next_run"] = {{"polls", left.polls_left}, {"sends", left.sends_left}};
    return reply;
  }

  Result<nlohmann::json> tick() const {
    const tavrimeno::UnixClock clock = activity_clock(workspace);
    return state_reply(
        from_connect(tavrimeno::run_due_workflows(store, connection, clock, tavrimeno::AccessFailure::answer)));
  }

  Result<nlohmann::json> formats() const {
    return from_connect(tavrimeno::list_export_formats(connection, scope.company_id));
  }

  Result<nlohmann::json> preview() const {
    const std::string_view workflow_id = json_str(data, "workflow_id");
    if (auto in_scope = check_workflow(workflow_id); !in_scope) return fail(in_scope.error());
    auto preview = tavrimeno::preview_workflow(store, workflow_id, connection);
    if (!preview) return fail(tavrimeno::workspace_error_from_connect(preview.error()));
    return tavrimeno::preview_to_value(*preview);
  }
};

}  // namespace

Result<nlohmann::json> handle_file_sync_action(Workspace& workspace, tavrimeno::TavrimenoConnection& connection,
                                               tavrimeno::SyncStore& store, const tavrimeno::AccountContext&,
                                               const SyncRoomContext& scope, std::string_view path,
                                               const nlohmann::json& data) {
  const Action action{workspace, connection, store, scope, data};
  if (path == "tavrimeno/files/state") return action.state_reply(tavrimeno::clone_sync_state(store.state));
  if (path == "tavrimeno/files/save") return action.save();
  if (path == "tavrimeno/files/pause") return action.pause();
  if (path == "tavrimeno/files/retry") return action.retry();
  if (path == "tavrimeno/files/resolve") return action.resolve();
  if (path == "tavrimeno/files/run") return action.run();
  if (path == "tavrimeno/files/tick") return action.tick();
  if (path == "tavrimeno/files/formats") return action.formats();
  if (path == "tavrimeno/files/preview") return action.preview();
  return fail(sync_action());
}

}  // namespace tesmora::workspace
