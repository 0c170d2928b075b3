// A run of one workflow: records one import transfer (with a payload copy of
// the file) for every new file of the import folder and one export transfer
// for every selected service document in every export format not recorded
// yet, stamps the workflow's last run, then moves the due transfers
// (process_due_transfers). Running again over unchanged data records
// nothing: files already queued and export fingerprints already stored are
// passed over.
//
// Requests besides those of the access check, the listing and the pass:
//   GET /companies/{company_id}/invoices/{document_id}   the document detail
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/local_files.hpp"
#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_run_selection.hpp"
#include "tavrimeno/sync_store.hpp"
#include "tavrimeno/sync_transfer_pass.hpp"

namespace tesmora::tavrimeno {

// Manual: every enabled direction runs. Automatic (the background task):
// imports only with automatic_import on, exports only with automatic_export.
enum class RunMode { manual, automatic };

// SHA-256 (64 lower-case hex digits) of the compact JSON array
// [company_id, document_id, format, detail], object keys in byte order: a
// document whose detail changes at the service gets a new fingerprint.
std::string export_fingerprint(std::string_view company_id, std::string_view document_id, std::string_view format,
                               const nlohmann::json& detail);

// Where an export transfer's files go, as text: the export folder, then with
// structured_layout the company id, the accounting year, the document's
// "direction" and the first 7 characters of its "issue_date", then the
// format, then safe_file_stem of its "invoice_number" ("document" when that
// is not a text), "-", the document id, "-" and the first 12 digits of the
// fingerprint. The caller has checked the structured fields.
std::string export_destination(const Workflow& workflow, const nlohmann::json& document,
                               std::string_view document_id, std::string_view format,
                               std::string_view fingerprint);

// Runs the stored workflow `selection.workflow_id` (absent lists: every
// eligible file or document; a present list only the named ones, so an empty
// list selects none). Every transfer is saved as soon as it is made, so a run
// that fails halfway keeps those made before. Answers a copy of the state
// after the pass. Errors, the first ending the run:
//   sync_invalid       workflow not stored (also when it went away before
//                      its last run time is stamped), or, with
//                      structured_layout, a document without a sync date
//                      "issue_date" or a known "direction";
//   sync_paused        a paused workflow;
//   check_client_access's errors; scan, stable read, payload write and save
//   errors; list_server_documents' errors; the detail request's errors;
//   sync_file_changed  a ticked file whose hash differs from the ticked one
//                      ("...changed since preview...") or a file whose bytes
//                      changed after the scan ("A source file changed...");
//   invalid_response   a listed document without UUID text "id";
//   process_due_transfers' sync_storage.
// When `left` is given, it receives what the run's pass left due for the
// next one (set only when the pass ran).
[[nodiscard]] ConnectResult<SyncState> run_workflow(const RunSelection& selection, SyncStore& store,
                                                    TavrimenoConnection& connection, RunMode mode,
                                                    platform::LocalFiles& files = platform::system_local_files(),
                                                    PassReport* left = nullptr);

}  // namespace tesmora::tavrimeno
