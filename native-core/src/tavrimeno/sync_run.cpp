/*
 * Turns new local files and service documents into stored transfers, then lets the transfer pass
 * move them. Imports are recorded first, then exports, and the run time is stamped only when both
 * steps succeeded. The steps share store.state: each new transfer is appended there and saved at
 * once, so a later failure keeps the earlier ones and the next run recognises them by fingerprint.
 * The export helpers text_member and structured_fields_hold guard the service's values before they
 * become folder names.
 */
#include "tavrimeno/sync_run.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "tavrimeno/sync_documents.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_local_files.hpp"
#include "tavrimeno/sync_service.hpp"
#include "tavrimeno/sync_text.hpp"
#include "tavrimeno/sync_transfer_pass.hpp"
#include "tavrimeno/sync_workflow_check.hpp"

namespace tesmora::tavrimeno {

namespace {

constexpr std::size_t kFingerprintPrefix = 12;
// An issue_date of "2025-03-14" gives the folder "2025-03".
constexpr std::size_t kYearMonthLength = 7;

// Null covers both a missing member and one that is not text. The pointer looks into `value`, so
// it holds only while that value lives unchanged.
const std::string* text_member(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* found = find_json_member(value, name);
  if (found == nullptr || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// Must pass before export_destination is used with structured_layout, since both fields become
// path parts there. Accepting just three directions keeps other service text out of the folder
// names.
bool structured_fields_hold(const nlohmann::json& document) {
  const std::string* issue_date = text_member(document, "issue_date");
  const std::string* direction = text_member(document, "direction");
  return issue_date && is_valid_sync_date(*issue_date) && direction &&
         (*direction == "sent" || *direction == "issued" || *direction == "received");
}

ConnectResult<void> save(SyncStore& store) { return save_sync_store(store); }

ConnectResult<void> import_step(const RunSelection& selection, SyncStore& store, const Workflow& w,
                                platform::LocalFiles& files) {
  auto scanned = scan_import_folder(files, w, store.state, std::chrono::system_clock::now());
  if (!scanned) return std::unexpected(scanned.error());
  for (const LocalFile& file : *scanned) {
    // Tested before the selection, so a ticked file that is already queued is passed over without
    // its hash being compared.
    if (file.already_queued) continue;
    if (selection.files) {
      bool named = false;
      for (const FileChoice& choice : *selection.files) {
        if (choice.name != file.name) continue;
        // A ticked name with another hash ends the run instead of importing content the user did
        // not see. A choice whose name the scan did not find has no effect.
        if (choice.hash != file.hash) return std::unexpected(errors::sync_selected_file_changed());
        named = true;
      }
      if (!named) continue;
    }
    auto bytes = read_stable_source_file(files, std::filesystem::path(w.import_folder) / file.name);
    if (!bytes) return std::unexpected(bytes.error());
    // The file is read again after the scan, so the hash is compared again: the fingerprint below
    // is made from the scanned hash and must describe the bytes stored as payload.
    if (sha256_hex(*bytes) != file.hash) return std::unexpected(errors::sync_source_changed_since_scan());

    Transfer transfer =
        new_transfer(w, kImportDirection, file.name, w.importer, import_fingerprint(w.company_id, w.importer, file.hash));
    transfer.destination = "Tavrimeno / " + w.company_name;
    auto payload = payload_path(store, transfer.id);
    if (!payload) return std::unexpected(payload.error());
    // The payload is written before the record is added, so a failed write ends the run without a
    // transfer that lacks its content.
    if (auto written = write_file_atomically(*payload, *bytes); !written) return written;
    store.state.transfers.push_back(std::move(transfer));
    if (auto saved = save(store); !saved) return saved;
  }
  return {};
}

// A transfer of the workflow, whole or folded, already holds this export.
bool export_recorded(const SyncState& state, const std::unordered_set<std::string_view>& folded,
                     std::string_view workflow_id, std::string_view fingerprint) {
  // The folded set was already narrowed to this workflow's exports; whole transfers are compared
  // on all three fields below.
  if (folded.contains(fingerprint)) return true;
  return std::any_of(state.transfers.begin(), state.transfers.end(), [&](const Transfer& t) {
    return t.direction == kExportDirection && t.workflow_id == workflow_id && t.fingerprint == fingerprint;
  });
}

// Fetches each selected document's detail once and uses it for all formats. With an empty
// selection list the listing is still requested and its ids checked, but nothing is recorded.
ConnectResult<void> run_export_step(const RunSelection& selection, SyncStore& store, TavrimenoConnection& connection,
                                    const Workflow& w) {
  auto documents = list_server_documents(connection, w);
  if (!documents) return std::unexpected(documents.error());
  // Folding happens only when the store opens, so this stays valid.
  const auto folded = folded_fingerprints(store.state.finished, kExportDirection, w.id);
  for (const json::AnyValue& listed : *documents) {
    const nlohmann::json& document = listed.get();
    const std::string* id = text_member(document, "id");
    // Checked before the selection, so a bad id ends the run even for a document nobody picked.
    // The id later goes unencoded into the request path and the file name, which relies on this
    // check.
    if (!id || !is_uuid_text(*id)) return std::unexpected(errors::invalid_response());
    if (selection.document_ids &&
        std::find(selection.document_ids->begin(), selection.document_ids->end(), *id) ==
            selection.document_ids->end()) {
      continue;
    }
    // Needed even for documents exported before, because the fingerprint covers the detail and
    // only a new one reveals a change.
    auto detail = api_request_json(connection, http::Method::get,
                                   "/companies/" + encode_path_segment(w.company_id) + "/invoices/" + *id);
    if (!detail) return std::unexpected(detail.error());
    for (const std::string& format : w.export_formats) {
      const std::string fingerprint = export_fingerprint(w.company_id, *id, format, *detail);
      // Transfers added in this run count too, so a format listed twice is recorded once. Coming
      // before the layout check, it also lets a recorded document pass without its fields being
      // looked at again.
      if (export_recorded(store.state, folded, w.id, fingerprint)) continue;
      if (w.structured_layout && !structured_fields_hold(document)) return std::unexpected(errors::sync_invalid());
      const std::string* invoice_number = text_member(document, "invoice_number");
      Transfer transfer =
          new_transfer(w, kExportDirection, invoice_number ? *invoice_number : "Document", format, fingerprint);
      transfer.document_id = *id;
      transfer.destination = export_destination(w, document, *id, format, fingerprint);
      store.state.transfers.push_back(std::move(transfer));
      if (auto saved = save(store); !saved) return saved;
    }
  }
  return {};
}

}  // namespace

std::string export_fingerprint(std::string_view company_id, std::string_view document_id, std::string_view format,
                               const nlohmann::json& detail) {
  // An array keeps the parts apart: "ab" and "c" hash differently from "a" and "bc", which plain
  // joining would not ensure.
  const nlohmann::json parts = nlohmann::json::array({company_id, document_id, format, detail});
  return sha256_hex(json::to_compact_json(parts));
}

std::string export_destination(const Workflow& workflow, const nlohmann::json& document,
                               std::string_view document_id, std::string_view format,
                               std::string_view fingerprint) {
  std::filesystem::path path(workflow.export_folder);
  if (workflow.structured_layout) {
    const std::string* direction = text_member(document, "direction");
    const std::string* issue_date = text_member(document, "issue_date");
    path /= workflow.company_id;
    path /= std::to_string(workflow.accounting_year);
    path /= direction ? *direction : std::string();
    path /= issue_date ? issue_date->substr(0, kYearMonthLength) : std::string();
  }
  path /= std::string(format);
  const std::string* invoice_number = text_member(document, "invoice_number");
  std::string stem = safe_file_stem(invoice_number ? std::string_view(*invoice_number) : std::string_view());
  stem.append("-").append(document_id).append("-").append(fingerprint.substr(0, kFingerprintPrefix));
  path /= stem;
  return to_utf8_lossy(path.native());
}

ConnectResult<SyncState> run_workflow(const RunSelection& selection, SyncStore& store, TavrimenoConnection& connection,
                                      RunMode mode, platform::LocalFiles& files, PassReport* left) {
  auto found = find_workflow(store, selection.workflow_id);
  if (!found) return std::unexpected(found.error());
  // The run works on its own value, since the steps below change and save the store.
  const Workflow w = std::move(*found);
  if (w.paused) return std::unexpected(errors::sync_paused());
  if (auto access = check_client_access(connection, w); !access) return std::unexpected(access.error());

  // A manual run ignores the automatic switches but still respects the enabled ones.
  const bool manual = mode == RunMode::manual;
  if (w.import_enabled && (manual || w.automatic_import)) {
    if (auto imported = import_step(selection, store, w, files); !imported) return std::unexpected(imported.error());
  }
  if (w.export_enabled && (manual || w.automatic_export)) {
    if (auto exported = run_export_step(selection, store, connection, w); !exported) {
      return std::unexpected(exported.error());
    }
  }

  // Looked up again because `w` is separate from the store, so a stamp on it would not be saved.
  auto& workflows = store.state.workflows;
  const auto stored =
      std::find_if(workflows.begin(), workflows.end(), [&](const Workflow& each) { return each.id == w.id; });
  if (stored == workflows.end()) return std::unexpected(errors::sync_invalid());
  stored->last_run_at = unix_now();
  if (auto saved = save(store); !saved) return std::unexpected(saved.error());

  // Runs after the stamp is saved, so last_run_at stays updated even when the pass fails.
  auto moved = process_due_transfers(store, connection, w, files);
  if (!moved) return std::unexpected(moved.error());
  if (left != nullptr) *left = *moved;
  return clone_sync_state(store.state);
}

}  // namespace tesmora::tavrimeno
