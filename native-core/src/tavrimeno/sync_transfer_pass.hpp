// The pass over one workflow's due transfers: uploads import payloads to the
// service, follows the server's import runs one poll per pass, and hands
// export transfers to export_documents(). Every result, good or bad, is
// written into its transfer and saved at once, so sync.json always holds
// what was last known.
//
// Requests (below the API base, with the session's bearer token):
//   POST /companies/{company_id}/sync/files   multipart, in this order:
//        "format" (the importer), "arrival_status", "files" (the payload
//        bytes, file name the transfer's name, application/octet-stream);
//        reply {"runs":[{"run_id":...}]}
//   GET  /companies/{company_id}/sync/runs/{run_id}   reply {"status":...}
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/local_files.hpp"
#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_store.hpp"

namespace tesmora::tavrimeno {

inline constexpr std::size_t kMaxTransfersPerPass = 50;
inline constexpr std::uint64_t kFirstPollDelaySeconds = 5;
inline constexpr std::uint64_t kPollIntervalSeconds = 10;

inline constexpr std::string_view kAcceptedDetail =
    "Accepted for server processing. Import completion is not confirmed yet.";
inline constexpr std::string_view kRefusedDetail =
    "The server refused this file. Open its receipt or Tavrimeno sync history for the document checks.";
inline constexpr std::string_view kImportedDetail =
    "Server processing completed. Document business and accounting states remain separate.";
inline constexpr std::string_view kServerAttentionDetail =
    "Server processing needs attention. Inspect the per-document results in Tavrimeno.";

// What a pass left due for the next one: due transfers beyond its share.
struct PassReport {
  std::size_t sends_left = 0;  // uploads and exports
  std::size_t polls_left = 0;  // accepted uploads whose server run is polled
};

// One pass over `workflow`'s due transfers (is_transfer_due, chosen once
// before any is moved, at most 50), one after another. The due transfers
// are of two kinds, sends (uploads and exports) and polls; each kind gets
// half of the pass, and a share one kind leaves unused goes to the other,
// so neither kind can hold the other back however many are due. Within a
// kind the longest waiting go first: sends by updated_at (a transfer just
// attempted goes to the back), polls by next_retry_at; then stored order.
// The chosen transfers are taken in stored order:
//   - waiting_for_server, and any import that holds the service's run id
//     (accepted once, so never uploaded again): one poll of the server run;
//     "done", "success", "completed", "succeeded" make it imported,
//     "failed", "partial", "cancelled", "partial_success" needs_attention,
//     anything else makes it wait for the server with the status in the
//     detail; the next poll comes due 10 s later; a failed poll is recorded
//     as a poll (a transient failure keeps it waiting);
//   - queued or retry: an attempt (status "transferring", attempts + 1,
//     saved; an import's detail kPreparingUploadDetail), then the upload of
//     its stored payload (imports) or export_documents (every other
//     direction). Just before the upload request is sent the detail becomes
//     kSendingDetail and is saved, so an interruption before that point is
//     known not to have reached the service. An accepted upload waits for
//     the server (first poll 5 s later); one without a run id needs
//     attention. An upload whose request never began to leave (name
//     lookup, connection or TLS handshake failed) is queued again
//     (record_unsent_upload): only a failure after that is unknown.
// Receipts are kept within their bounds (bounded_receipt): a reply too
// large or too deep is stored in its bounded form and the pass goes on.
// A failed step is recorded by record_transfer_error and saved. One rule is
// stricter than that one: when the service accepted an upload but its
// result cannot be saved, the transfer keeps waiting for the server with the
// run id and receipt kept, never retry, so the file is never uploaded twice.
// Answers what it left for the next pass.
// Error: sync_storage when a save of the pass itself fails (setting
// "transferring", or recording an error); the pass then ends at once and
// what was saved before stays. The caller holds the store open and the
// connection, and checked the client's access just before.
[[nodiscard]] ConnectResult<PassReport> process_due_transfers(
    SyncStore& store, TavrimenoConnection& connection, const Workflow& workflow,
    platform::LocalFiles& files = platform::system_local_files());

}  // namespace tesmora::tavrimeno
