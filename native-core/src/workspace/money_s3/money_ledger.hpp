// The ledger of the sync room's Money S3 operations, in
// `tavrimeno_room_operations`: one row per room and operation id (16 to 100
// of A-Z, a-z, 0-9, "-") with the operation's fingerprint, its status and its
// result, plus one row per previewed original under its preview key (which
// holds a ":" and so never meets an operation id).
//
// Statuses and their moves:
//   (none)    -> preview   save_money_preview (preview keys only; again: replaced)
//   (none)    -> pending   begin_money_operation; its outcome is not known
//   pending   -> prepared  mark_money_operation_prepared (an export's batch is saved)
//   pending   -> complete  complete_money_operation
//   prepared  -> complete  complete_money_operation
// A pending row is never submitted again by itself: the user reconciles it
// at the service. Nothing deletes a row. Results are compact JSON text ("{}"
// while pending).
//
// Every function takes the store lock for its own run (a poisoned lock
// answers `store_locked`; store faults `storage_error`). Any thread may call
// them; errors are values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class WorkspaceStore;  // workspace/store/store.hpp

// sha256_hex of the compact JSON ["money-import", company_id,
// accounting_year, source_sha256, external_document_ids], the last two as
// received (the ids keep their order).
std::string money_import_fingerprint(std::string_view company_id, std::uint32_t accounting_year,
                                     const nlohmann::json& source_sha256,
                                     const nlohmann::json& external_document_ids);

// sha256_hex of the compact JSON ["money-export", company_id,
// accounting_year, from, to, destination, share].
std::string money_export_fingerprint(std::string_view company_id, std::uint32_t accounting_year,
                                     std::string_view from, std::string_view to, std::string_view destination,
                                     bool share);

// Looks the operation up and, when it is new, records it pending (look-up
// and insert in one hold of the store lock): nothing for a new operation, the
// recorded result of a prepared or complete one. Errors: operation_conflict
// (recorded with another fingerprint), outcome_unknown "This operation needs
// reconciliation in Tavrimeno. It will not be submitted again
// automatically." (recorded and not finished), `invalid_data` (a recorded
// result that is not JSON).
[[nodiscard]] Result<std::optional<nlohmann::json>> begin_money_operation(WorkspaceStore& store,
                                                                          std::string_view room_id,
                                                                          std::string_view operation_id,
                                                                          std::string_view fingerprint);

// True when another operation id of the room has `fingerprint` pending.
[[nodiscard]] Result<bool> pending_money_operation_exists(WorkspaceStore& store, std::string_view room_id,
                                                          std::string_view fingerprint,
                                                          std::string_view operation_id);

// The import's begin: the pending test of pending_money_operation_exists,
// then begin_money_operation, in one hold of the store lock, so two ids of
// one selection cannot both be submitted. Errors: outcome_unknown "This
// original has an uncertain import. Reconcile its recorded result in
// Tavrimeno before creating another operation." (pending under another
// id), then begin_money_operation's.
[[nodiscard]] Result<std::optional<nlohmann::json>> begin_money_import(WorkspaceStore& store,
                                                                       std::string_view room_id,
                                                                       std::string_view operation_id,
                                                                       std::string_view fingerprint);

// Keeps `answer` as the latest preview of the original `source` describes
// (its "sha256" text, empty when missing, is the fingerprint).
[[nodiscard]] Result<void> save_money_preview(WorkspaceStore& store, std::string_view room_id,
                                              std::string_view preview_key, const nlohmann::json& source,
                                              const nlohmann::json& answer);

// The kept preview of the original `source` describes. Errors:
// preview_required (none kept), source_changed "Preview the current original
// before importing." (kept for other content), `invalid_data`.
[[nodiscard]] Result<nlohmann::json> load_money_preview(WorkspaceStore& store, std::string_view room_id,
                                                        std::string_view preview_key, const nlohmann::json& source);

// Sets the row's status and result, whatever it was (no row: no change).
[[nodiscard]] Result<void> mark_money_operation_prepared(WorkspaceStore& store, std::string_view room_id,
                                                         std::string_view operation_id, const nlohmann::json& answer);
[[nodiscard]] Result<void> complete_money_operation(WorkspaceStore& store, std::string_view room_id,
                                                    std::string_view operation_id, const nlohmann::json& result);

// One room event per document of an import answer's `documents`, in one
// transaction: level "error" when its `errors` is a non-empty array or its
// `status` is "mapping_failed" or "conflict", else "success"; the body names
// the document and, for errors, joins the first 8 text errors with "; ".
// Recording an answer again adds nothing. Errors: those of
// record_room_event (then no event of the call stays), `storage_error`.
[[nodiscard]] Result<void> record_money_import_results(WorkspaceStore& store, std::string_view room_id,
                                                       std::string_view operation_id,
                                                       const nlohmann::json& documents);

// One "success" room event for a finished export, in one transaction.
// Errors as record_money_import_results.
[[nodiscard]] Result<void> record_money_export_result(WorkspaceStore& store, std::string_view room_id,
                                                      std::string_view operation_id, std::string_view file_name,
                                                      std::string_view body, const nlohmann::json& reply);

}  // namespace tesmora::workspace
