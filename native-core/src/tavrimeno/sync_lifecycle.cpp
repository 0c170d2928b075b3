/*
 * Decides when a transfer may be attempted and what status and waiting time follow a failure, and
 * trims old workflow failure records. A failed step goes through record_transfer_error, which
 * picks the status from the error code, the previous status and the attempts, then sets the time
 * that is_transfer_due later compares with the clock. An upload that never left goes through
 * record_unsent_upload instead. The functions change only the records passed to them, so saving is
 * left to the caller.
 */
#include "tavrimeno/sync_lifecycle.hpp"

#include <algorithm>
#include <map>
#include <string>

namespace tesmora::tavrimeno {

namespace ts = transfer_status;

namespace {

constexpr std::uint64_t kFirstRetryDelaySeconds = 30;
constexpr std::uint32_t kMaxDoublings = 7;
constexpr std::uint64_t kMaxRetryDelaySeconds = 3600;

bool is_any_of(std::string_view code, std::initializer_list<std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The status after a failed step; see the header for the rule.
std::string_view status_after_failure(const Transfer& transfer, std::string_view previous_status,
                                      std::string_view direction, const ConnectError& error) {
  const bool transient = is_transient_error(error);
  // Tested before the attempt limit, so a poll can go on waiting however many attempts are
  // counted.
  if (previous_status == ts::kWaitingForServer && transient) return ts::kWaitingForServer;
  // With the limit of 5, a count of 4 still allows a retry and a count of 5 does not.
  const bool attempts_left = transfer.attempts < kMaxTransientAttempts;
  // A failed poll of an import skips this branch. Its transient errors have returned above, so the
  // last line gives it needs_attention.
  if (direction == kImportDirection && previous_status != ts::kWaitingForServer) {
    // The upload may have reached the server: never send it again by itself.
    if (is_any_of(error.code, {"network", "timeout", "server_error", "invalid_response"})) {
      return ts::kOutcomeUnknown;
    }
    if (is_any_of(error.code, {"rate_limited", "sync_storage"})) {
      return attempts_left ? ts::kRetry : ts::kNeedsAttention;
    }
    return ts::kNeedsAttention;
  }
  return transient && attempts_left ? ts::kRetry : ts::kNeedsAttention;
}

}  // namespace

bool is_transfer_due(const Workflow& workflow, const Transfer& transfer, std::uint64_t now) {
  if (transfer.workflow_id != workflow.id) return false;
  // A transfer made under another revision of the workflow is not due, though
  // has_pending_transfers still counts it.
  if (transfer.configuration_revision != workflow.revision) return false;
  if (transfer.status != ts::kQueued && transfer.status != ts::kRetry && transfer.status != ts::kWaitingForServer) {
    return false;
  }
  return transfer.next_retry_at <= now;
}

bool has_pending_transfers(const std::vector<Transfer>& transfers, std::string_view workflow_id) {
  return std::any_of(transfers.begin(), transfers.end(), [&](const Transfer& transfer) {
    return transfer.workflow_id == workflow_id &&
           is_any_of(transfer.status,
                     {ts::kRetry, ts::kQueued, ts::kTransferring, ts::kOutcomeUnknown, ts::kWaitingForServer});
  });
}

bool is_transient_error(const ConnectError& error) {
  return is_any_of(error.code, {"network", "timeout", "rate_limited", "server_error", "sync_storage"});
}

std::uint64_t retry_delay_seconds(std::uint32_t attempts) {
  // Limiting the count before the shift keeps a large number of attempts from shifting too far.
  // One attempt gives 30 << 1 = 60 seconds; seven or more give 30 << 7 = 3840, cut to 3600.
  const std::uint32_t doublings = std::min(attempts, kMaxDoublings);
  return std::min(kFirstRetryDelaySeconds << doublings, kMaxRetryDelaySeconds);
}

void record_transfer_error(Transfer& transfer, std::string_view previous_status, std::string_view direction,
                           const ConnectError& error, std::uint64_t now) {
  transfer.detail = std::string(error.message);
  transfer.status = std::string(status_after_failure(transfer, previous_status, direction, error));
  // Set for every outcome, but is_transfer_due looks at it only for queued, retry and
  // waiting_for_server.
  transfer.next_retry_at = now + retry_delay_seconds(transfer.attempts);
}

// Bypasses status_after_failure, which would make a network error on an import outcome_unknown and
// so stop it from being sent again.
void record_unsent_upload(Transfer& transfer, const ConnectError& error) {
  transfer.detail = std::string(error.message);
  transfer.status = std::string(ts::kQueued);
  transfer.next_retry_at = 0;
}

bool drop_old_failure_records(std::vector<Transfer>& transfers) {
  const auto is_failure_record = [](const Transfer& t) {
    return t.direction == kWorkflowDirection && t.name == kWorkflowFailureName;
  };
  // Newest first: the walk from the end keeps the first 100 it meets.
  std::map<std::string_view, std::size_t> seen;
  std::vector<bool> drop(transfers.size(), false);
  bool any = false;
  for (std::size_t i = transfers.size(); i-- > 0;) {
    if (!is_failure_record(transfers[i])) continue;
    // The count is per workflow: with 103 failure records of one workflow, the three earliest in
    // the list are marked. The map's keys are views into the transfers, so nothing may be moved
    // until this walk is done.
    if (++seen[transfers[i].workflow_id] > kMaxFailureRecordsPerWorkflow) drop[i] = any = true;
  }
  if (!any) return false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    if (drop[i]) continue;
    // Kept transfers slide down over the dropped ones in their old order; resize then removes the
    // leftover tail.
    if (kept != i) transfers[kept] = std::move(transfers[i]);
    ++kept;
  }
  transfers.resize(kept);
  return true;
}

}  // namespace tesmora::tavrimeno
