// Exports: one attempt of an export transfer, which brings one service
// document in one format into its workflow's export folder with a receipt
// beside it.
//
// An attempt, in order:
//   1. the document is still there (GET /companies/{company}/invoices/{id});
//   2. the export reply is read from the transfer's payload file, or asked
//      of the service (POST /companies/{company}/invoices/documents/export);
//   3. the reply is checked whole (check_export_archive): nothing is written
//      for a reply that fails, and it is not stored, so the next attempt
//      asks the service again. A reply that passed is stored as the payload
//      and later attempts never ask again; a stored payload that fails the
//      checks is dropped and asked for again;
//   4. the export folder still resolves to the stored canonical form and the
//      transfer's destination lies below it;
//   5. each file is committed without replacing a different file
//      (commit_export_file);
//   6. the receipt is written beside the destination (replacing an older
//      receipt), the transfer becomes saved_locally and the store is saved.
// Every step can be repeated: a stored (checked) reply is reused, files already there
// with the same content are accepted, and the receipt is rewritten. So an
// attempt that failed half-way can simply run again.
//
// Threads: runs inside the caller's pass over due transfers, which holds the
// SyncStore (sync.lock) and the connection's lock for its whole length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_store.hpp"
#include "tavrimeno/sync_workflow.hpp"

namespace tesmora::tavrimeno {

// Largest export reply read from the service or from a payload file.
inline constexpr std::size_t kMaxExportReplyBytes = 67'108'864;  // 64 MiB

inline constexpr std::string_view kSavedLocallyDetail =
    "Files saved locally. Import into the accounting application is a separate step.";

// The receipt written beside an exported document and kept in its transfer.
struct ExportReceipt {
  std::string artifact_sha256;     // SHA-256 of the export reply as received
  std::string document_id;
  std::vector<std::string> paths;  // committed files, in commit order, as UTF-8 text
  std::uint64_t saved_at = 0;      // Unix seconds
};

// The receipt as a JSON value: {"artifact_sha256", "bookkeeping_confirmed":
// false, "document_id", "paths", "result": "saved_locally", "saved_at"}.
// Paths that are not UTF-8 carry U+FFFD in place of their bad bytes.
nlohmann::json export_receipt_to_value(const ExportReceipt& receipt);

// The receipt file's text: the value above with two-space indentation, one
// member per line, keys in ascending byte order, no line break at the end.
std::string export_receipt_text(const ExportReceipt& receipt);

// The body of the export request for `transfer` of `workflow`, compact,
// keys in ascending order: {"format": the transfer's format, "selection":
// {"filters": {"client": company_id, "direction", "from_date" (always
// text), "q" (the query), "status", "to_date" (each null when empty)},
// "ids": [document_id], "mode": "explicit"}}.
std::string export_request_body(const Workflow& workflow, const Transfer& transfer);

// One attempt of the export transfer at `transfer_index` of
// `store.state.transfers` (its direction anything but "import"), for
// `workflow`, the transfer's workflow. The caller (the pass over due
// transfers) has set the transfer to transferring and saved; on an error it
// records that error with record_transfer_error and saves again.
//
// On success the stored transfer is saved_locally with kSavedLocallyDetail,
// its saved_paths and receipt set and updated_at now, and the store is
// saved. Errors (the stored transfer is left as it was, except after a
// failed final save, when it already holds the result):
//   sync_invalid          document_id or the workflow's company_id missing
//                         or not a UUID (both go into request paths); the export
//                         folder not a folder or not the stored canonical
//                         form; the destination outside it; an index past
//                         the list
//   not_signed_in         no session
//   (service)             the codes of the document check and of the export
//                         request: timeout, network, invalid_response,
//                         unauthorized, forbidden, rate_limited,
//                         server_error, request_failed, ...
//   sync_too_large        an export reply over 64 MiB (announced or read)
//   sync_storage          payload path, read, removal or write; a payload
//                         file over 64 MiB; the receipt or the store not
//                         saved
//   sync_folder_access    the export folder cannot be resolved
//   the errors of check_export_archive and commit_export_file.
// Files committed before a failure stay; a failure at the receipt or the
// final save leaves every file (and the receipt) in place.
[[nodiscard]] ConnectResult<void> export_documents(SyncStore& store, TavrimenoConnection& connection,
                                                   const Workflow& workflow, std::size_t transfer_index);

}  // namespace tesmora::tavrimeno
