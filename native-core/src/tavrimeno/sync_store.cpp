#include "tavrimeno/sync_store.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "core/hex.hpp"
#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_finished.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_receipt.hpp"
#include "tavrimeno/sync_workflow_check.hpp"

namespace tesmora::tavrimeno {

namespace ts = transfer_status;

namespace {

constexpr std::string_view kStoreFolder = "tavrimeno";
constexpr std::string_view kStateFile = "sync.json";
constexpr std::string_view kLockFile = "sync.lock";
constexpr std::string_view kPayloadFolder = "payloads";
constexpr std::string_view kTemporaryPrefix = ".sync-";

std::atomic<std::uint64_t> g_token_counter{0};

// Step 4 of opening: a transfer still "transferring" belongs to an operation
// that ended without finishing, since that operation held the lock. What it
// becomes depends on how far an upload got:
//   - it holds the service's run id: the service has the file, so its run
//     is polled again (waiting_for_server);
//   - kSendingDetail: the request may have left, so nobody can tell whether
//     the service has the file (outcome_unknown);
//   - kPreparingUploadDetail: killed before the request left, so it is sent
//     again (queued);
//   - any other import (a store written before these marks): outcome_unknown;
//   - any other direction: queued.
void recover_interrupted_transfers(SyncState& state) {
  for (Transfer& transfer : state.transfers) {
    if (transfer.status != ts::kTransferring) continue;
    if (transfer.direction != kImportDirection) {
      transfer.status = ts::kQueued;
    } else if (transfer.server_run_id) {
      transfer.status = ts::kWaitingForServer;
    } else if (transfer.detail == kPreparingUploadDetail) {
      transfer.status = ts::kQueued;
    } else {
      transfer.status = ts::kOutcomeUnknown;
    }
    transfer.detail = kInterruptedDetail;
  }
}

bool is_temporary_name(std::string_view name) {
  return name.starts_with(kTemporaryPrefix) && is_lower_hex64(name.substr(kTemporaryPrefix.size()));
}

// The temporary files an export interrupted at step 4 may have left in the
// folder of its destination: only unheld files named with that attempt's own
// prefix, and only when that folder still resolves inside the workflow's
// export folder. Never chosen by time: a user's file of the same shape,
// written before or during the attempt, stays.
void remove_interrupted_export_temporaries(const SyncState& state) {
  for (const Transfer& transfer : state.transfers) {
    if (transfer.status != ts::kTransferring || transfer.direction == kImportDirection) continue;
    const auto workflow = std::find_if(state.workflows.begin(), state.workflows.end(),
                                       [&](const Workflow& w) { return w.id == transfer.workflow_id; });
    if (workflow == state.workflows.end() || workflow->export_folder.empty()) continue;
    if (!path_within(transfer.destination, workflow->export_folder)) continue;
    std::error_code error;
    const auto folder = std::filesystem::canonical(std::filesystem::path(transfer.destination).parent_path(), error);
    if (error || !path_within(folder.native(), workflow->export_folder)) continue;
    const std::string prefix = attempt_temporary_prefix(transfer);
    const auto of_this_attempt = [&prefix](std::string_view name) {
      return name.starts_with(prefix) && is_temporary_name(name);
    };
    platform::remove_abandoned_files(folder, of_this_attempt, 0);
  }
}

// Keeps the receipts within their bounds (see save_sync_store); `tight`
// bounds every receipt. Transfers keep their places: an operation holds
// positions in the list across its saves.
void keep_receipts_within_bounds(SyncState& state, bool tight) {
  bound_receipts(state.transfers);
  trim_receipts_beyond_budget(state.transfers, tight ? 0 : kMaxWholeReceipts);
}

// The state of sync.json and the file's bytes (none when it is missing).
struct StateFile {
  SyncState state;
  std::optional<std::string> bytes;
};

ConnectResult<StateFile> read_state_file(const std::filesystem::path& path) {
  auto read = platform::read_file_prefix(path, kMaxSyncJsonBytes + 1);
  switch (read.status) {
    case platform::FilePrefix::Status::missing: return StateFile{};
    case platform::FilePrefix::Status::failed: return std::unexpected(errors::sync_storage());
    case platform::FilePrefix::Status::read: break;
  }
  if (read.bytes.size() > kMaxSyncJsonBytes) return std::unexpected(errors::sync_storage());
  auto state = read_sync_state(read.bytes);
  if (!state) return std::unexpected(errors::sync_storage());
  return StateFile{std::move(*state), std::move(read.bytes)};
}

}  // namespace

SyncStore::SyncStore(std::filesystem::path folder, SyncState state_in, platform::FileLock lock)
    : state(std::move(state_in)), folder_(std::move(folder)), lock_(std::move(lock)) {}

ConnectResult<SyncStore> open_sync_store(const std::filesystem::path& base_folder, const AccountContext& account) {
  const std::filesystem::path folder = base_folder / kStoreFolder / account_scope_key(account);
  std::error_code error;
  std::filesystem::create_directories(folder / kPayloadFolder, error);
  if (error) return std::unexpected(errors::sync_storage());

  auto lock = platform::try_lock_file(folder / kLockFile);
  if (!lock) {
    return std::unexpected(lock.error() == platform::LockFailure::busy ? errors::sync_busy()
                                                                       : errors::sync_storage());
  }
  auto file = read_state_file(folder / kStateFile);
  if (!file) return std::unexpected(file.error());
  // Temporary files of writes that a crash cut short. The store's own
  // folders are written only under sync.lock, which this opener holds.
  for (const auto& own : {folder, folder / kPayloadFolder}) platform::remove_abandoned_files(own, is_temporary_name, 0);
  remove_interrupted_export_temporaries(file->state);
  recover_interrupted_transfers(file->state);
  drop_old_failure_records(file->state.transfers);
  prune_old_receipts(file->state.transfers);
  keep_receipts_within_bounds(file->state, false);
  // Only here, before any operation holds a place in the list. A folded
  // transfer is finished and never sent again, so its payload goes too.
  std::vector<std::string> folded;
  fold_old_finished_transfers(file->state.transfers, file->state.finished, kFullFinishedTransfers, &folded);

  SyncStore store(folder, std::move(file->state), std::move(*lock));
  // Compared as text, so a file in any other form than the one written here
  // (spacing, key order, an older layout) is still rewritten once.
  if (file->bytes && *file->bytes == sync_state_to_json(store.state)) return store;
  if (auto saved = save_sync_store(store); !saved) return std::unexpected(saved.error());
  // Once the folded transfers are gone from sync.json, their payloads are
  // of no use: a folded transfer is finished and never sent again.
  for (const std::string& id : folded) {
    if (is_hex64_any_case(id)) (void)platform::remove_file(folder / kPayloadFolder / id);
  }
  return store;
}

ConnectResult<void> save_sync_store(SyncStore& store) {
  // Never write what the reader above would refuse: the account could not
  // be opened again. Replies and old transfers give way first, so the cap
  // ends a save only when the pending work alone is over it.
  keep_receipts_within_bounds(store.state, false);
  std::string text = sync_state_to_json(store.state);
  if (text.size() > kMaxSyncJsonBytes) {
    keep_receipts_within_bounds(store.state, true);
    text = sync_state_to_json(store.state);
  }
  if (text.size() > kMaxSyncJsonBytes) return std::unexpected(errors::sync_storage());
  return write_file_atomically(store.folder() / kStateFile, text);
}

ConnectResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                          std::string_view temporary_prefix) {
  if (!target.has_parent_path() || !target.has_filename()) return std::unexpected(errors::sync_storage());
  const std::filesystem::path folder = target.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(errors::sync_storage());
  if (!replace_file_through(folder / temporary_file_name(temporary_prefix), target, bytes)) {
    return std::unexpected(errors::sync_storage());
  }
  return {};
}

ConnectResult<std::filesystem::path> payload_path(const SyncStore& store, std::string_view token) {
  if (!is_hex64_any_case(token)) return std::unexpected(errors::sync_storage());
  return store.folder() / kPayloadFolder / token;
}

ConnectResult<Workflow> find_workflow(const SyncStore& store, std::string_view id) {
  const auto& workflows = store.state.workflows;
  const auto found = std::find_if(workflows.begin(), workflows.end(), [&](const Workflow& w) { return w.id == id; });
  if (found == workflows.end()) return std::unexpected(errors::sync_invalid());
  return *found;
}

ConnectResult<SyncState> set_workflow_paused(SyncStore& store, std::string_view workflow_id, bool paused) {
  auto& workflows = store.state.workflows;
  const auto found =
      std::find_if(workflows.begin(), workflows.end(), [&](const Workflow& w) { return w.id == workflow_id; });
  if (found == workflows.end()) return std::unexpected(errors::sync_invalid());
  found->paused = paused;
  if (auto saved = save_sync_store(store); !saved) return std::unexpected(saved.error());
  return clone_sync_state(store.state);
}

ConnectResult<SyncState> retry_transfer(SyncStore& store, std::string_view transfer_id) {
  auto& transfers = store.state.transfers;
  const auto found =
      std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.id == transfer_id; });
  if (found == transfers.end()) return std::unexpected(errors::sync_invalid());
  if (found->status == ts::kOutcomeUnknown) return std::unexpected(errors::sync_reconcile());
  if (found->status != ts::kRetry && found->status != ts::kNeedsAttention) {
    return std::unexpected(errors::sync_invalid());
  }
  if (found->direction == kWorkflowDirection) return std::unexpected(errors::sync_invalid());
  // Only a transfer of its workflow's current revision can ever be due again.
  auto workflow = find_workflow(store, found->workflow_id);
  if (!workflow || workflow->revision != found->configuration_revision) {
    return std::unexpected(errors::sync_invalid());
  }
  // An upload the service accepted is never sent again: its run is polled.
  const bool accepted = found->direction == kImportDirection && found->server_run_id.has_value();
  found->status = accepted ? ts::kWaitingForServer : ts::kQueued;
  found->next_retry_at = 0;
  if (auto saved = save_sync_store(store); !saved) return std::unexpected(saved.error());
  return clone_sync_state(store.state);
}

Transfer new_transfer(const Workflow& workflow, std::string_view direction, std::string_view name,
                      std::string_view format, std::string_view fingerprint) {
  Transfer transfer;
  transfer.id = unique_token();
  transfer.workflow_id = workflow.id;
  transfer.company_id = workflow.company_id;
  transfer.company_name = workflow.company_name;
  transfer.accounting_year = workflow.accounting_year;
  transfer.direction = direction;
  transfer.name = name;
  transfer.format = format;
  transfer.fingerprint = fingerprint;
  transfer.status = ts::kQueued;
  transfer.detail = kWaitingDetail;
  transfer.created_at = unix_now();
  transfer.updated_at = unix_now();
  transfer.configuration_revision = workflow.revision;
  return transfer;
}

std::string temporary_file_name(std::string_view prefix) {
  if (prefix.empty()) return std::string(kTemporaryPrefix) + unique_token();
  return fmt::format("{}{:016x}", prefix, g_token_counter.fetch_add(1));
}

std::string attempt_temporary_prefix(const Transfer& transfer) {
  constexpr std::size_t kAttemptDigits = 48;
  return std::string(kTemporaryPrefix) +
         sha256_hex(fmt::format("{}:{}", transfer.id, transfer.attempts)).substr(0, kAttemptDigits);
}

ConnectResult<SyncState> resolve_unknown_outcome(SyncStore& store, std::string_view transfer_id,
                                                 UnknownOutcome outcome) {
  auto& transfers = store.state.transfers;
  const auto found =
      std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.id == transfer_id; });
  if (found == transfers.end()) return std::unexpected(errors::sync_invalid());
  if (found->status != ts::kOutcomeUnknown || found->direction != kImportDirection) {
    return std::unexpected(errors::sync_not_awaiting_decision());
  }
  if (outcome == UnknownOutcome::not_sent) {
    // Queued again only where it can be due: under its workflow's revision.
    auto workflow = find_workflow(store, found->workflow_id);
    if (!workflow || workflow->revision != found->configuration_revision) {
      return std::unexpected(errors::sync_invalid());
    }
    found->status = ts::kQueued;
    found->detail = kMarkedNotSentDetail;
    found->next_retry_at = 0;
  } else {
    found->status = ts::kImported;
    found->detail = kMarkedImportedDetail;
  }
  if (auto saved = save_sync_store(store); !saved) return std::unexpected(saved.error());
  return clone_sync_state(store.state);
}

std::string unique_token() {
  const std::uint64_t count = g_token_counter.fetch_add(1);
  std::string text = std::to_string(unix_now());
  text.append(":").append(std::to_string(platform::current_process_id()));
  text.append(":").append(std::to_string(count));
  return sha256_hex(text);
}

}  // namespace tesmora::tavrimeno
