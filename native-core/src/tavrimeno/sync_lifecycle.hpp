// The rules of a transfer's life: which transfers are due, which are still
// pending, what a failed step makes of a transfer, and how long it then
// waits. Pure functions over the records; the callers apply them to the state
// of an open sync store and save it right after.
//
// Statuses (transfer_status in sync_transfer.hpp):
//   queued             first attempt pending, or put back by the user  due, pending
//   transferring       an attempt runs (or was interrupted)                 pending
//   waiting_for_server upload accepted, the server's run is polled     due, pending
//   retry              a transient failure; attempted again            due, pending
//   outcome_unknown    an upload that may or may not have arrived;          pending
//                      never uploaded again automatically, the user
//                      reconciles it at the service
//   needs_attention    failed for good or refused; waits for the user
//   imported           the server's import run completed (final)
//   saved_locally      the exported files and receipt are saved (final)
// A workflow-level record (direction "workflow") is created in
// needs_attention, is never due and cannot be retried. The background task
// adds one for every failed automatic run; only the newest
// kMaxFailureRecordsPerWorkflow of them are kept per workflow, so a workflow
// that keeps failing cannot fill sync.json up to its size cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/sync_transfer.hpp"
#include "tavrimeno/sync_workflow.hpp"

namespace tesmora::tavrimeno {

inline constexpr std::string_view kImportDirection = "import";
inline constexpr std::string_view kExportDirection = "export";
inline constexpr std::string_view kWorkflowDirection = "workflow";
inline constexpr std::string_view kWorkflowFailureName = "Workflow needs attention";
inline constexpr std::size_t kMaxFailureRecordsPerWorkflow = 100;

// Attempts after which a transient failure is no longer retried.
inline constexpr std::uint32_t kMaxTransientAttempts = 5;

// True when `transfer` belongs to `workflow` (same id, byte for byte) under
// its current revision, is queued, retry or waiting_for_server, and its
// next_retry_at is not after `now` (whole Unix seconds; equal is due).
bool is_transfer_due(const Workflow& workflow, const Transfer& transfer, std::uint64_t now);

// True when some transfer of `workflow_id` is retry, queued, transferring,
// outcome_unknown or waiting_for_server, whatever its revision.
bool has_pending_transfers(const std::vector<Transfer>& transfers, std::string_view workflow_id);

// network, timeout, rate_limited, server_error and sync_storage.
bool is_transient_error(const ConnectError& error);

// 30 s doubled per attempt, attempts counted up to 7, at most 3600 s:
// 30, 60, 120, 240, 480, 960, 1920, then 3600.
std::uint64_t retry_delay_seconds(std::uint32_t attempts);

// Records the failure of one step of `transfer`, whose status before the
// step was `previous_status` and whose attempts already count the attempt
// that failed. Sets only detail (the error's sentence), status and
// next_retry_at (now + retry_delay_seconds(attempts)):
//   - a poll (previous waiting_for_server) with a transient error keeps
//     waiting_for_server, without limit;
//   - an upload (direction "import") that failed with network, timeout,
//     server_error or invalid_response may have reached the server:
//     outcome_unknown; rate_limited or sync_storage: retry below 5
//     attempts, else needs_attention; anything else needs_attention;
//   - everything else: retry for a transient error below 5 attempts, else
//     needs_attention.
// Drops the oldest failure records (direction "workflow", name
// kWorkflowFailureName) of every workflow that has more than
// kMaxFailureRecordsPerWorkflow of them; later in the list counts as newer.
// Every other transfer stays, and the order of those kept is unchanged.
// True when anything was dropped.
bool drop_old_failure_records(std::vector<Transfer>& transfers);

void record_transfer_error(Transfer& transfer, std::string_view previous_status, std::string_view direction,
                           const ConnectError& error, std::uint64_t now);

// Records an upload whose request never began to leave (name lookup,
// connection or TLS handshake failed, or the connection timed out): the
// service cannot hold it, so it is queued again, due at once (next_retry_at
// 0), with the error's sentence as its detail; attempts stay counted.
void record_unsent_upload(Transfer& transfer, const ConnectError& error);

}  // namespace tesmora::tavrimeno
