// Invoice-import batches of a room's local POHODA exchange: one row of
// `pohoda_local_batches` per prepared data pack, keyed by (room, batch id).
//
// A batch is prepared once: its original is stored in to-pohoda (never over
// another file) and the row and a room event are recorded in one
// transaction. POHODA's response pack is later matched to the batch; when it
// proves the same company and exactly the prepared item ids and is newer
// than what is recorded, its per-item results replace the recorded ones,
// with one room event per invoice. Rows are never deleted.
//
// Row: room_id, batch_id, sha256 (of the original, lowercase hex), filename
// (in to-pohoda), company_ico, accounting_year, items (compact JSON array of
// the data pack's item objects), results (compact JSON array, '[]' while
// waiting), receipt_hash (SHA-256 of the recorded response file, '' while
// waiting), receipt_modified (its last write in ms since 1970, 0 while
// waiting), created_at (RFC 3339 UTC with ms).
//
// Every operation holds the store lock for its whole run, the file write of
// a preparation included, so preparations, reconciliations and lock checks
// never interleave. Any thread may call them; errors are values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "platform/local_files.hpp"
#include "sqlite/statement.hpp"
#include "workspace/pohoda/pohoda_preview.hpp"

namespace tesmora::workspace {

class WorkspaceStore;  // workspace/store/store.hpp

// A room's exchange folder as stored: its canonical root, the confirmed
// company IČO ('' while unconfirmed) and accounting year (0 while
// unconfirmed).
struct PohodaLocalConfig {
  std::filesystem::path root;
  std::string company_ico;
  std::uint32_t accounting_year = 0;
};

// Records the request pack `preview` (no issues, its IČO the confirmed one:
// the caller checked both) as a batch and writes `bytes` into to-pohoda as
// `filename`. The same original prepared before answers its stored file
// name and writes nothing. Answers the file name to use. Errors:
// pohoda_batch_conflict (the batch id belongs to another original),
// store_pohoda_original's, record_room_event's, `store_locked`,
// `storage_error`. A failure after the file was written keeps the file and
// rolls back the row and the event; preparing again then succeeds.
[[nodiscard]] Result<std::string> prepare_pohoda_batch(WorkspaceStore& store, platform::LocalFiles& files,
                                                       std::string_view room_id, const PohodaPreview& preview,
                                                       std::string_view sha256, std::string filename,
                                                       const std::filesystem::path& root,
                                                       std::string_view company_ico, std::uint32_t accounting_year,
                                                       std::string_view bytes);

// The outcome sentence of reconcile_pohoda_response for a response file whose
// digest is the one already recorded for its batch.
inline constexpr std::string_view kPohodaResponseAlreadyRecorded = "This exact response is already recorded.";

// Matches the response pack `preview` (file digest `sha256`, last write
// `modified_ms`, 0 when unknown) to its batch. Answers one outcome sentence;
// only "Matched to the prepared batch. Results are recorded for each
// invoice." changes anything. Errors: `invalid_data` (stored items are no
// JSON array), record_room_event's (nothing of the response is kept),
// `store_locked`, `storage_error`.
[[nodiscard]] Result<std::string> reconcile_pohoda_response(WorkspaceStore& store, std::string_view room_id,
                                                            const PohodaPreview& preview, std::string_view sha256,
                                                            std::uint64_t modified_ms);

// Allowed while the room has no batch or no stored config; otherwise only
// the stored root (component by component), IČO and year. Errors:
// pohoda_context_locked, `store_locked`, `storage_error`.
[[nodiscard]] Result<void> check_pohoda_context_lock(WorkspaceStore& store, std::string_view room_id,
                                                     const std::optional<PohodaLocalConfig>& existing,
                                                     const std::filesystem::path& root, std::string_view company_ico,
                                                     std::uint32_t accounting_year);

// The columns of the listing query, in its order:
// "SELECT batch_id,filename,company_ico,accounting_year,items,results,created_at ...".
inline constexpr std::string_view kPohodaBatchListSql =
    "SELECT batch_id,filename,company_ico,accounting_year,items,results,created_at FROM pohoda_local_batches "
    "WHERE room_id=? ORDER BY rowid DESC";

// The entry of one listing row: {accounting_year, batch_id, company_ico,
// created_at, filename, items, results}; `items` and `results` are their
// parsed texts, or [] when a text is no JSON. Error: `storage_error` (a
// column of another type).
[[nodiscard]] Result<nlohmann::json> pohoda_batch_entry(const sqlite::Statement& row);

}  // namespace tesmora::workspace
