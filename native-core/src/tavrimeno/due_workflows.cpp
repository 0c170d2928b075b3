/*
 * Walks a snapshot of the store's workflows and takes each due one through an access check to one
 * of three ends: a recorded refusal, a full automatic run, or a pass over its pending transfers.
 * The snapshot decides what is visited and when it counts as due, while pending transfers are read
 * from the live store and writes look the live workflow up by id. Refusals and failed runs are
 * saved before the next workflow is looked at, so an early end keeps what was already written.
 */
#include "tavrimeno/due_workflows.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_run.hpp"
#include "tavrimeno/sync_transfer_pass.hpp"
#include "tavrimeno/sync_workflow_check.hpp"

namespace tesmora::tavrimeno {

namespace ts = transfer_status;

namespace {

constexpr std::uint64_t kSecondsPerMinute = 60;

bool is_pending_status(std::string_view status) {
  return status == ts::kRetry || status == ts::kWaitingForServer || status == ts::kQueued;
}

// The pending-transfer half of the due rules; the clock is read again for
// every candidate, as a long walk may cross a second.
bool is_due_for_retry(const std::vector<Transfer>& transfers, std::string_view workflow_id, const UnixClock& clock) {
  // Reads the clock only for transfers that pass the first two tests. The bound is inclusive, so a
  // next_retry_at of 0 is due at once.
  return std::any_of(transfers.begin(), transfers.end(), [&](const Transfer& t) {
    return t.workflow_id == workflow_id && is_pending_status(t.status) && t.next_retry_at <= clock();
  });
}

// Null when no workflow has this id any more; callers then skip the workflow fields. The pointer
// goes stale as soon as the workflow list grows or shrinks, so look it up again after such a
// change.
Workflow* stored_workflow(SyncStore& store, std::string_view id) {
  auto& workflows = store.state.workflows;
  const auto found = std::find_if(workflows.begin(), workflows.end(), [&](const Workflow& w) { return w.id == id; });
  return found == workflows.end() ? nullptr : &*found;
}

bool pauses_workflow(std::string_view code) {
  return std::find(kPausingAccessCodes.begin(), kPausingAccessCodes.end(), code) != kPausingAccessCodes.end();
}

// Writes a refused access check into the store (see the header) and saves.
ConnectResult<void> record_refusal(SyncStore& store, std::string_view workflow_id, const ConnectError& refusal,
                                   std::uint64_t now) {
  if (Workflow* stored = stored_workflow(store, workflow_id)) {
    stored->last_error = std::string(refusal.message);
    // Moves the schedule on by a full interval, so a refusal is not repeated on every pass. The
    // transfers' next_retry_at stays as it is, so a due transfer still brings an unpaused workflow
    // back on the next pass.
    stored->last_run_at = now;
    if (pauses_workflow(refusal.code)) stored->paused = true;
  }
  auto& transfers = store.state.transfers;
  const auto first_pending = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
    return t.workflow_id == workflow_id && is_pending_status(t.status);
  });
  if (first_pending != transfers.end()) first_pending->detail = std::string(refusal.message);
  return save_sync_store(store);
}

// Writes a failed automatic run into the store (see the header) and saves.
ConnectResult<void> record_failed_run(SyncStore& store, const Workflow& workflow, const ConnectError& failure,
                                      std::uint64_t now) {
  // Added before the trimming below, so the new record counts towards the limit. It is added even
  // if the workflow has left the store.
  store.state.transfers.push_back(workflow_failure_record(workflow, failure.message));
  if (Workflow* stored = stored_workflow(store, workflow.id)) stored->last_run_at = now;
  drop_old_failure_records(store.state.transfers);
  return save_sync_store(store);
}

}  // namespace

bool is_due_by_schedule(const Workflow& workflow, std::uint64_t now) {
  if (!workflow.automatic_import && !workflow.automatic_export) return false;
  // With an interval of 15 minutes and a last run at 1000, this is 900 seconds: 1899 is too early
  // and 1900 is due.
  const std::uint64_t interval = kSecondsPerMinute * workflow.interval_minutes;
  // A last run time so far ahead that the sum would wrap is never due,
  // rather than due at once.
  if (workflow.last_run_at > std::numeric_limits<std::uint64_t>::max() - interval) return false;
  return now >= workflow.last_run_at + interval;
}

Transfer workflow_failure_record(const Workflow& workflow, std::string_view message) {
  Transfer record = new_transfer(workflow, kWorkflowDirection, kWorkflowFailureName, "", unique_token());
  // This status is not one is_pending_status accepts, so a failure record never makes its workflow
  // due for retry.
  record.status = ts::kNeedsAttention;
  record.detail = std::string(message);
  return record;
}

ConnectResult<SyncState> run_due_workflows(SyncStore& store, TavrimenoConnection& connection,
                                           const UnixClock& clock, AccessFailure on_failure) {
  // Copied because the calls below receive the store for writing, and a change to its list would
  // invalidate a loop over it.
  const std::vector<Workflow> workflows = store.state.workflows;
  for (const Workflow& workflow : workflows) {
    if (workflow.paused) continue;
    if (!is_due_by_schedule(workflow, clock()) && !is_due_for_retry(store.state.transfers, workflow.id, clock)) {
      continue;
    }

    auto denial = client_access_denial(connection, workflow);
    if (!denial && on_failure == AccessFailure::answer) return std::unexpected(denial.error());
    // Two layers: an empty expected means the check could not be made, a filled inner optional
    // means it was made and access is denied. Both are recorded the same way here.
    if (!denial || *denial) {
      const ConnectError& refusal = denial ? **denial : denial.error();
      if (auto saved = record_refusal(store, workflow.id, refusal, clock()); !saved) {
        return std::unexpected(saved.error());
      }
      continue;
    }

    // The schedule is tested again with a fresh clock, since time passes during the access check.
    // It takes precedence: a workflow due both ways gets the automatic run and no separate
    // transfer pass.
    if (is_due_by_schedule(workflow, clock())) {
      const RunSelection selection{workflow.id, std::nullopt, std::nullopt};
      if (auto run = run_workflow(selection, store, connection, RunMode::automatic); !run) {
        if (auto saved = record_failed_run(store, workflow, run.error(), clock()); !saved) {
          return std::unexpected(saved.error());
        }
      }
      continue;
    }
    // Unlike a failed run above, an error here is not recorded; it ends the whole pass.
    if (auto moved = process_due_transfers(store, connection, workflow); !moved) {
      return std::unexpected(moved.error());
    }
  }
  return clone_sync_state(store.state);
}

}  // namespace tesmora::tavrimeno
