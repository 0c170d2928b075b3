// The folder-sync commands of the application library's sync screen. The
// command table has read their arguments and passed the main window's guard
// before a body runs. Each body then takes the desktop state's lock and holds
// it to its end, across every round trip to the service, and checks that the
// Tavrimeno application is in the library. The store commands open the
// signed-in account's sync store below the application data folder (its
// sync.lock keeps every other opener out until the body ends) and answer the
// sync state, or the preview, as the engine leaves it. The commands carry no
// sync logic of their own. The folder chooser checks the connection under
// the lock and leaves it before its dialog opens: the user may take as long
// as they like to choose. A save's workflow, as an object or as the array of
// its member values, has been read by the table before the body runs.
#include <nlohmann/json.hpp>

#include "apps/app_library.hpp"
#include "commands/shell_services.hpp"
#include "desktop_state.hpp"
#include "json/compact_writer.hpp"
#include "stage/workspace_stage.hpp"
#include "tavrimeno/connection_check.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_preview_workflow.hpp"
#include "tavrimeno/sync_run.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_store.hpp"
#include "tavrimeno/sync_workflow_check.hpp"

namespace tesmora::desktop {
namespace {

using tavrimeno::ConnectResult;
using tavrimeno::SyncState;
using tavrimeno::SyncStore;
using tavrimeno::TavrimenoConnection;

std::string state_reply(const SyncState& state) { return tavrimeno::sync_state_to_json(state); }

// Runs `call` with the connection under the lock, after the library check,
// and writes its JSON value as compact text.
template <class Call>
Result<std::string> with_sync_service(DesktopState& desktop, Call&& call) {
  auto locked = desktop.lock();
  if (auto app = find_app(locked->apps, "tavrimeno"); !app) return fail(app.error());
  auto answer = call(*locked->service_connection);
  if (!answer) return fail(tavrimeno::workspace_error_from_connect(answer.error()));
  return json::to_compact_json(*answer);
}

// Runs `call` on the signed-in account's open sync store under the lock,
// after the library check; the account is read from memory, without a
// request. The store closes (releasing sync.lock) before the lock is left.
template <class Call, class Write>
Result<std::string> with_store(DesktopState& desktop, Call&& call, Write&& write) {
  auto locked = desktop.lock();
  if (auto app = find_app(locked->apps, "tavrimeno"); !app) return fail(app.error());
  auto account = tavrimeno::signed_in_account_context(*locked->service_connection);
  if (!account) return fail(tavrimeno::workspace_error_from_connect(account.error()));
  auto store = tavrimeno::open_sync_store(locked->app_data_dir, *account);
  if (!store) return fail(tavrimeno::workspace_error_from_connect(store.error()));
  auto answer = call(*store, *locked->service_connection);
  if (!answer) return fail(tavrimeno::workspace_error_from_connect(answer.error()));
  return write(*answer);
}

}  // namespace

void add_sync_commands(CommandBodies& table, DesktopState& desktop, DialogChooser choose) {
  table.bodies["tavrimeno_select_folder"] = [&desktop, choose = std::move(choose)](
                                                const CallingWindow& caller,
                                                const nlohmann::json&) -> Result<std::string> {
    {
      auto locked = desktop.lock();
      if (auto app = find_app(locked->apps, "tavrimeno"); !app) return fail(app.error());
      auto checked = tavrimeno::check_connection_request(*locked->service_connection);
      if (!checked) return fail(tavrimeno::workspace_error_from_connect(checked.error()));
    }
    shell::DialogRequest request;
    request.kind = shell::DialogKind::open_folder;
    request.title = "Choose an Tavrimeno sync folder";
    request.parent_label = caller.label;
    const shell::DialogOutcome outcome = choose(request);
    // A dialog that could not be shown at all answers as a caller that may
    // not open one.
    if (outcome.kind == shell::DialogOutcome::Kind::no_answer) return fail(window_not_authorized());
    auto reply = folder_choice_reply(outcome);
    if (!reply) return fail(reply.error());
    return json::to_compact_json(*reply);
  };
  table.bodies["tavrimeno_sync_companies"] = [&desktop](const CallingWindow&, const nlohmann::json&) {
    return with_sync_service(desktop, [](TavrimenoConnection& c) { return tavrimeno::list_companies(c); });
  };
  table.bodies["tavrimeno_sync_formats"] = [&desktop](const CallingWindow&, const nlohmann::json& args) {
    return with_sync_service(desktop, [&](TavrimenoConnection& c) {
      return tavrimeno::list_export_formats(c, text_argument(args, "companyId"));
    });
  };
  table.bodies["tavrimeno_sync_save"] = [&desktop](const CallingWindow&, const nlohmann::json& args) {
    return with_store(
        desktop,
        [&](SyncStore& store, TavrimenoConnection& c) -> ConnectResult<SyncState> {
          auto workflow = tavrimeno::read_workflow(args.at("workflow"));
          if (!workflow) return std::unexpected(tavrimeno::errors::sync_invalid());
          return tavrimeno::save_workflow(std::move(*workflow), store, c);
        },
        state_reply);
  };
  table.bodies["tavrimeno_sync_preview"] = [&desktop](const CallingWindow&, const nlohmann::json& args) {
    return with_store(
        desktop,
        [&](SyncStore& store, TavrimenoConnection& c) {
          return tavrimeno::preview_workflow(store, text_argument(args, "workflowId"), c);
        },
        [](const tavrimeno::Preview& preview) { return tavrimeno::preview_to_json(preview); });
  };
  table.bodies["tavrimeno_sync_run"] = [&desktop](const CallingWindow&, const nlohmann::json& args) {
    return with_store(
        desktop,
        [&](SyncStore& store, TavrimenoConnection& c) -> ConnectResult<SyncState> {
          auto selection = tavrimeno::read_run_selection(args.at("selection"));
          if (!selection) return std::unexpected(tavrimeno::errors::sync_invalid());
          return tavrimeno::run_workflow(*selection, store, c, tavrimeno::RunMode::manual);
        },
        state_reply);
  };
  // Sends nothing to the service: the state as the store was opened.
  table.bodies["tavrimeno_sync_state"] = [&desktop](const CallingWindow&, const nlohmann::json&) {
    return with_store(
        desktop,
        [](SyncStore& store, TavrimenoConnection&) -> ConnectResult<SyncState> {
          return tavrimeno::clone_sync_state(store.state);
        },
        state_reply);
  };
  table.bodies["tavrimeno_sync_pause"] = [&desktop](const CallingWindow&, const nlohmann::json& args) {
    return with_store(
        desktop,
        [&](SyncStore& store, TavrimenoConnection&) {
          return tavrimeno::set_workflow_paused(store, text_argument(args, "workflowId"), args.at("paused").get<bool>());
        },
        state_reply);
  };
  table.bodies["tavrimeno_sync_retry"] = [&desktop](const CallingWindow&, const nlohmann::json& args) {
    return with_store(
        desktop,
        [&](SyncStore& store, TavrimenoConnection&) {
          return tavrimeno::retry_transfer(store, text_argument(args, "transferId"));
        },
        state_reply);
  };
}

}  // namespace tesmora::desktop
