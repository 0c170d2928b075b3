// The workflow pass of the background sync task: for every workflow of an
// open store whose automatic interval has passed or whose transfers are due,
// an access check, then either the automatic run of the workflow or a pass
// over its due transfers. Knows no workspace; the task (and the sync room's
// tick) call it with the store and connection they hold.
//
// Due rules (now in whole Unix seconds from the caller's clock):
//   by schedule  automatic_import or automatic_export, and
//                now >= last_run_at + 60 * interval_minutes (64-bit; a
//                never-run workflow, last_run_at 0, is due at once);
//   for retry    some transfer of the workflow (by id only, whatever its
//                revision) is queued, retry or waiting_for_server with
//                next_retry_at <= now.
// A paused workflow is never touched.
//
// What the pass itself writes, each change saved at once:
//   - a refused access check: last_error and last_run_at on the workflow,
//     paused as well for the codes of kPausingAccessCodes, and the message as
//     detail of the workflow's first pending transfer in stored order;
//   - a failed automatic run: one failure record (direction "workflow",
//     name kWorkflowFailureName, status needs_attention, the run's message
//     as detail) at the end of the transfers, last_run_at := now on the
//     workflow, and the oldest records beyond the newest 100 of that
//     workflow dropped.
// Everything else is done by run_workflow and process_due_transfers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/time_text.hpp"
#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_state.hpp"
#include "tavrimeno/sync_store.hpp"

namespace tesmora::tavrimeno {

// Whole Unix seconds now; unix_now() unless a test steps time itself.
using UnixClock = std::function<std::uint64_t()>;

// Refusal codes of the access check that pause a workflow (compared byte
// for byte); any other refusal is written down and tried again when due.
inline constexpr std::array<std::string_view, 4> kPausingAccessCodes = {"forbidden", "unauthorized",
                                                                        "not_signed_in", "sync_client_access"};

// True when `workflow` runs automatically and its interval has passed at
// `now` (see the due rules above).
bool is_due_by_schedule(const Workflow& workflow, std::uint64_t now);

// A failure record of `workflow` for a failed automatic run with `message`,
// not yet added to any state: new_transfer's fields with a fresh fingerprint,
// status needs_attention and `message` as detail.
Transfer workflow_failure_record(const Workflow& workflow, std::string_view message);

// What the pass does when the access check cannot be made at all (the
// company listing fails: network, server_error, unauthorized, ...). Denials
// about the workflow itself are always recorded.
enum class AccessFailure {
  record,  // written down like a denial (the background task)
  answer,  // ends the pass with that error, nothing written (the page's tick)
};

// The pass over a copy of the store's workflow list taken at its start, in
// stored order; changes go to the store's records, found again by id.
// Answers a copy of the store's state after the pass. Error: the error of a
// failed save (of the pass or inside process_due_transfers), which ends the
// pass; refusals and failed runs are recorded, not answered, except that
// with AccessFailure::answer a failed access check ends the pass with its
// error (what earlier workflows saved stays saved). The caller holds the
// store open and the connection locked.
[[nodiscard]] ConnectResult<SyncState> run_due_workflows(SyncStore& store, TavrimenoConnection& connection,
                                                         const UnixClock& clock = UnixClock(unix_now),
                                                         AccessFailure on_failure = AccessFailure::record);

}  // namespace tesmora::tavrimeno
