// The local sync store of one Tavrimeno account: its workflows and transfers
// (sync.json), the lock that makes every sync operation on the account
// exclusive (sync.lock), and the payload files of pending transfers.
//
// Layout under a base folder the caller chooses:
//   tavrimeno/<scope key>/            the account's sync folder
//     sync.json                       {"workflows":[...],"transfers":[...]},
//                                     compact, at most 64 MiB
//     sync.lock                       empty; locked while a store is open
//     payloads/<transfer id>          bytes of an upload, or an export reply
//   .sync-<64 hex digits>             a safe write in progress (or left by a
//                                     crash during one), in any folder written;
//                                     an export attempt's own start with the
//                                     48 digits attempt_temporary_prefix gives
//
// A store is closed or open. open_sync_store() opens it and holds sync.lock
// (flock: refused at once to every other opener, in this process or another)
// until the SyncStore goes away. Every sync operation opens the store at its
// start and keeps it, network requests included, until it ends. The state is
// read once per operation and written whole by every save.
//
// Threads: a SyncStore belongs to the one operation that opened it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_lock.hpp"
#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_state.hpp"

namespace tesmora::tavrimeno {

// Largest sync.json that is read, and written.
inline constexpr std::size_t kMaxSyncJsonBytes = 67'108'864;  // 64 MiB

inline constexpr std::string_view kInterruptedDetail =
    "Interrupted transfer. Review the recorded outcome before retrying an import.";
inline constexpr std::string_view kWaitingDetail = "Waiting to transfer.";
// The detail of an upload attempt before its request is sent, and from just
// before it is sent: how far an interrupted attempt got (see opening).
inline constexpr std::string_view kPreparingUploadDetail = "Preparing the upload.";
inline constexpr std::string_view kSendingDetail = "Sending the file to Tavrimeno.";
// The user's answers for an upload whose outcome is unknown.
inline constexpr std::string_view kMarkedNotSentDetail = "Marked as not sent. It will be uploaded at the next run.";
inline constexpr std::string_view kMarkedImportedDetail = "Marked as imported after a check in Tavrimeno.";

class SyncStore {
 public:
  SyncStore(SyncStore&&) noexcept = default;
  SyncStore& operator=(SyncStore&&) noexcept = default;

  // The account's sync folder.
  const std::filesystem::path& folder() const { return folder_; }

  // Workflows then transfers, in stored order. Operations change it and then
  // call save_sync_store().
  SyncState state;

 private:
  friend ConnectResult<SyncStore> open_sync_store(const std::filesystem::path&, const AccountContext&);
  SyncStore(std::filesystem::path folder, SyncState state, platform::FileLock lock);

  std::filesystem::path folder_;
  platform::FileLock lock_;  // released when the store goes away
};

// Opens the store of `account` below `base_folder`:
//   1. creates tavrimeno/<scope key>/payloads with every missing parent;
//   2. opens (creating, never truncating) and locks sync.lock without waiting:
//      sync_busy when held by anyone;
//   3. reads sync.json (missing: the empty state); over 64 MiB or not a sync
//      state: sync_storage, the file left as it was;
//   4. removes the temporary files (".sync-" and 64 lower-case hex digits)
//      that no writer holds from the store's folder and payloads/ (only the
//      store writes there), and in the destination's folder inside the
//      export folder of an interrupted export only the unheld files named
//      with that attempt's own prefix (attempt_temporary_prefix): a user's
//      file of the same shape is never taken, whenever it was written;
//   5. recovers interrupted transfers, each with kInterruptedDetail: a
//      "transferring" import that holds a run id waits for the server again,
//      one still kPreparingUploadDetail (its request never left) and every
//      other direction become "queued", any other import "outcome_unknown"
//      (it may have reached the server); drops the failure records beyond
//      the newest 100 per workflow (drop_old_failure_records); keeps the
//      receipts within their bounds (bound_receipts, prune_old_receipts,
//      trim_receipts_beyond_budget) and folds old finished transfers
//      (fold_old_finished_transfers, their payloads removed once the state
//      is saved); nothing else changes;
//   6. saves the state unless sync.json already holds exactly its text (a
//      first open writes the empty state). The background task opens the
//      store every 10 s, so an unchanged store must not be rewritten each
//      time.
// Errors: sync_storage (folders, sync.lock, sync.json), sync_busy. On any
// failure the lock is released.
[[nodiscard]] ConnectResult<SyncStore> open_sync_store(const std::filesystem::path& base_folder,
                                                       const AccountContext& account);

// Writes the state to sync.json through write_file_atomically. The receipts
// are first kept within their bounds: a receipt too deep or too large to
// keep is replaced by its bounded form (bound_receipts) and only the newest
// stay whole (trim_receipts_beyond_budget). A text still over 64 MiB gets
// every receipt in its bounded form before it is refused: only then does
// the save fail with sync_storage, the file keeping its contents, so the
// account's store can always be opened again. Transfers keep their places
// in the list (an operation holds positions across its saves); old finished
// transfers are folded when the store opens. The
// in-memory state is otherwise left as it is on failure; the caller decides
// what to do with it.
[[nodiscard]] ConnectResult<void> save_sync_store(SyncStore& store);

// Replaces `target` with `bytes` so that a crash leaves the old or the new
// file whole: creates the parent folders, writes ".sync-<unique_token>"
// beside the target (exclusive creation, held by this writer until the
// rename; named temporary_file_name(temporary_prefix)), flushes it, renames
// it over the target and flushes the folder. Error: sync_storage (no parent folder, or
// any step failed); the temporary file is then removed and, unless the final
// folder flush failed, the target is unchanged.
[[nodiscard]] ConnectResult<void> write_file_atomically(const std::filesystem::path& target,
                                                        std::string_view bytes,
                                                        std::string_view temporary_prefix = {});

// payloads/<token> in the store's folder, built only. sync_storage unless the
// token is exactly 64 ASCII hexadecimal digits (either case).
[[nodiscard]] ConnectResult<std::filesystem::path> payload_path(const SyncStore& store, std::string_view token);

// A copy of the first workflow whose id equals `id` byte for byte.
// Error: sync_invalid.
[[nodiscard]] ConnectResult<Workflow> find_workflow(const SyncStore& store, std::string_view id);

// Sets `paused` of the first workflow with this id and saves; answers a copy
// of the new state. Errors: sync_invalid (no such workflow; nothing saved),
// the save's error.
[[nodiscard]] ConnectResult<SyncState> set_workflow_paused(SyncStore& store, std::string_view workflow_id,
                                                           bool paused);

// The user's retry of the first transfer with this id: a "retry" or
// "needs_attention" transfer goes back to "queued" with next_retry_at 0
// (attempts, detail, updated_at and the rest kept) and the store is saved;
// an import the service accepted (it holds the run id) goes to
// "waiting_for_server" instead, so its run is polled and the file is never
// uploaded twice;
// answers a copy of the new state. Refusals, changing nothing:
//   sync_reconcile  an "outcome_unknown" transfer (the user checks it at the
//                   service; it is never uploaded again by itself);
//   sync_invalid    an unknown id, any other status, a workflow-level
//                   record, and a transfer whose workflow is gone or was
//                   saved again since the transfer was made (a queued
//                   transfer of an older revision would never be due, yet
//                   would block every later save of its workflow).
// The save's error is answered as is.
[[nodiscard]] ConnectResult<SyncState> retry_transfer(SyncStore& store, std::string_view transfer_id);

// The user's answer for an import whose outcome is unknown, after checking
// the service: not_sent puts it back to "queued" (due at once, detail
// kMarkedNotSentDetail), so the next run or pass uploads it; imported makes
// it "imported" (kMarkedImportedDetail). Either way it no longer holds its
// workflow's changes back. Saves and answers a copy of the new state.
// Refusals, changing nothing: sync_not_awaiting_decision for a transfer
// that is not an "outcome_unknown" import (answered already, or never
// unknown); sync_invalid for an unknown id, and for not_sent one whose
// workflow is gone or was saved again since. The save's error is answered as is.
enum class UnknownOutcome { not_sent, imported };
[[nodiscard]] ConnectResult<SyncState> resolve_unknown_outcome(SyncStore& store, std::string_view transfer_id,
                                                               UnknownOutcome outcome);

// A new "queued" transfer of `workflow` (not yet added to any state): a fresh
// id, the workflow's id, company, year and revision, the given direction,
// name, format and fingerprint, detail kWaitingDetail, created_at and
// updated_at now, attempts and next_retry_at 0, no results.
Transfer new_transfer(const Workflow& workflow, std::string_view direction, std::string_view name,
                      std::string_view format, std::string_view fingerprint);

// 64 lower-case hexadecimal digits: SHA-256 of "<unix seconds>:<process
// id>:<counter>", the counter process-wide and taken atomically, so tokens
// minted in the same second differ. Names workflows, transfers and temporary
// files.
std::string unique_token();

// The name of a temporary file: ".sync-" and a fresh unique_token; with a
// `prefix` from attempt_temporary_prefix, that prefix and 16 hexadecimal
// digits of a process-wide counter instead (the same shape).
std::string temporary_file_name(std::string_view prefix = {});

// ".sync-" and the first 48 digits of the SHA-256 of "<transfer id>:<attempts>":
// the start of every temporary file name of one export attempt. The store
// holds the transfer's id and attempts before the attempt writes anything, so
// the clean-up after a crash finds that attempt's files by name alone.
std::string attempt_temporary_prefix(const Transfer& transfer);

}  // namespace tesmora::tavrimeno
