/*
 * Records prepared invoice batches and folds later responses into them, both in
 * `pohoda_local_batches`. The preparing and the reconciling function share one shape: take the
 * store lock, open an immediate transaction, run the checks, write, and commit last, so an early
 * return leaves the table and the room events as they were. What preparation stores as `items` is
 * what reconciliation later compares ids against and takes document names from. The stored
 * response hash and time then decide whether a further response may replace the results. The
 * context check and the listing entry only read.
 */
#include "workspace/pohoda/pohoda_batches.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "json/members.hpp"
#include "json/value_equal.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/pohoda/pohoda_files.hpp"
#include "workspace/pohoda/pohoda_local_errors.hpp"
#include "workspace/store/new_id_values.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/room_events.hpp"

namespace tesmora::workspace {

namespace {

namespace fs = std::filesystem;

// Outcomes that change nothing are returned as ordinary sentences like this one, not as errors, so
// a caller has to compare the text to tell them from a recorded result.
constexpr std::string_view kNoBatch =
    "No prepared batch matches this response. Keep it as an original export or check its batch ID.";
constexpr std::string_view kOtherCompany =
    "This response does not prove the same company IČO. The prepared batch is still waiting.";
constexpr std::string_view kOtherItems =
    "The response does not cover exactly the prepared item IDs. The batch is still waiting.";
constexpr std::string_view kNotNewer =
    "An older or conflicting response was left unchanged. Keep the latest recorded result and review both "
    "originals.";
constexpr std::string_view kRecorded = "Matched to the prepared batch. Results are recorded for each invoice.";

// A status outside the three known words, an empty one included, gets the cautious last phrase, so
// an unfamiliar response never reads as a success.
std::string_view status_phrase(std::string_view status) {
  if (status == "ok") return "Pohoda reported success in the local XML response";
  if (status == "warning") return "Pohoda returned a warning; check the created document";
  if (status == "error") return "Pohoda reported an error in the local XML response";
  return "the local response needs review; success is not established";
}

// The parsed array text, or [] for anything else.
nlohmann::json array_or_empty(std::string_view text) {
  // With exceptions off, broken text gives a discarded value, which is not an array and so ends as
  // [] like an object or a number would.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return nlohmann::json::array();
  return parsed;
}

// The first prepared item whose id equals `id` exactly; null when none.
const nlohmann::json* prepared_item(const nlohmann::json& prepared, const nlohmann::json& id) {
  // The pointer refers into `prepared`, so it is valid only while that array lives unchanged.
  for (const nlohmann::json& item : prepared) {
    if (tesmora::json::json_equal(member_or_null(item, "id"), id)) return &item;
  }
  return nullptr;
}

}  // namespace

Result<std::string> prepare_pohoda_batch(WorkspaceStore& store, platform::LocalFiles& files, std::string_view room_id,
                                         const PohodaPreview& preview, std::string_view sha256, std::string filename,
                                         const fs::path& root, std::string_view company_ico,
                                         std::uint32_t accounting_year, std::string_view bytes) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  // Immediate mode takes SQLite's write lock at the start, so no other connection can add the same
  // batch between the lookup and the insert below.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());
  std::optional<std::string> stored_name;
  {
    auto row = sqlite::query_row(db, "SELECT sha256,filename FROM pohoda_local_batches WHERE room_id=? AND batch_id=?",
                                 room_id, preview.batch_id);
    if (!row) return fail(row.error());
    if (*row) {
      auto stored_sha = (*row)->text(0);
      auto name = (*row)->text(1);
      if (!stored_sha || !name) return fail(storage_error());
      // One batch id stands for one original: the same id with another digest is a conflict, while
      // the same id and digest answers the name stored the first time, even if `filename` differs
      // now.
      if (*stored_sha != sha256) return fail(pohoda_batch_conflict());
      stored_name = std::move(*name);
    }
  }
  // Preparing the same original again is harmless: no file, no event.
  if (stored_name) {
    if (auto done = tx->commit(); !done) return fail(done.error());
    return std::move(*stored_name);
  }
  // The file is stored before the row is inserted, so a refused or failed write leaves no batch
  // pointing at a missing original. If a later step fails, a retry meets its own identical file,
  // which store_pohoda_original accepts.
  if (auto stored = store_pohoda_original(files, root / kPohodaOutgoing / filename, bytes); !stored) {
    return fail(stored.error());
  }
  // The items are kept in their request form; reconciliation reads their "id" and "document"
  // members back, so changing this form also affects batches already stored.
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : preview.items) items.push_back(pohoda_preview_item_to_json(PohodaPackKind::request, item));
  {
    // The results and receipt columns are left out and take the table's defaults, which mark the
    // batch as waiting; an empty receipt_hash is what lets the first response in whatever its file
    // time.
    auto insert = db.prepare(
        "INSERT INTO pohoda_local_batches(room_id,batch_id,sha256,filename,company_ico,accounting_year,items,"
        "created_at) VALUES(?,?,?,?,?,?,?,?)");
    if (!insert) return fail(insert.error());
    if (auto bound = insert->bind_all(room_id, preview.batch_id, sha256, filename, company_ico, accounting_year,
                                      items.dump(), now_rfc3339());
        !bound) {
      return fail(bound.error());
    }
    if (auto ran = insert->run(); !ran) return fail(ran.error());
  }
  const std::string body = "Prepared " + std::to_string(preview.items.size()) +
                           " invoice items in to-pohoda. Open the intended company and year in Pohoda, process this "
                           "one XML file, then bring its response back. Accounting import is still unconfirmed.";
  const nlohmann::json detail{
      {"accounting_import_confirmed", false}, {"batch_id", preview.batch_id}, {"source", "local_preparation"}};
  // The event is written through the same connection inside the open transaction, so the row and
  // its event appear together or not at all.
  if (auto recorded = record_room_event(db, room_id, "pohoda-local-prepared:" + std::string(sha256), "pohoda", "info",
                                        preview.batch_id, body, detail);
      !recorded) {
    return fail(recorded.error());
  }
  if (auto done = tx->commit(); !done) return fail(done.error());
  return filename;
}

Result<std::string> reconcile_pohoda_response(WorkspaceStore& store, std::string_view room_id,
                                              const PohodaPreview& preview, std::string_view sha256,
                                              std::uint64_t modified_ms) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());
  std::string company_ico;
  std::string items_text;
  std::string receipt_hash;
  std::int64_t receipt_modified = 0;
  {
    // The values are moved out of the row because they are needed after this block, where the row
    // no longer exists.
    auto row = sqlite::query_row(
        db, "SELECT company_ico,items,receipt_hash,receipt_modified FROM pohoda_local_batches WHERE room_id=? AND batch_id=?",
        room_id, preview.batch_id);
    if (!row) return fail(row.error());
    if (!*row) return std::string(kNoBatch);
    auto ico = (*row)->text(0);
    auto items = (*row)->text(1);
    auto hash = (*row)->text(2);
    auto modified = (*row)->integer(3);
    if (!ico || !items || !hash || !modified) return fail(storage_error());
    company_ico = std::move(*ico);
    items_text = std::move(*items);
    receipt_hash = std::move(*hash);
    receipt_modified = *modified;
  }
  // The company is checked before the items, so a response for another company is reported as such
  // even when its item ids differ too.
  if (preview.company_ico != company_ico) return std::string(kOtherCompany);
  const nlohmann::json prepared = nlohmann::json::parse(items_text, nullptr, /*allow_exceptions=*/false);
  if (!prepared.is_array()) return fail(invalid_data());

  std::vector<nlohmann::json> response;
  response.reserve(preview.items.size());
  for (const auto& item : preview.items) {
    response.push_back(pohoda_preview_item_to_json(PohodaPackKind::response, item));
  }
  const std::vector<nlohmann::json> prepared_items(prepared.begin(), prepared.end());
  // The counts are compared first: 2 answers to 3 prepared items stop here without a look at the
  // ids. Only with equal counts are the response's ids held against the prepared ones.
  if (response.size() != prepared_items.size() || !next_value_with_new_id(prepared_items, response).empty()) {
    return std::string(kOtherItems);
  }
  // This comes before the time check, so scanning the recorded file again answers "already
  // recorded" and not "older", although its time is not newer.
  if (sha256 == receipt_hash) return std::string(kPohodaResponseAlreadyRecorded);
  // A stored time below 0 cannot come from here; it compares as 0.
  const std::uint64_t recorded_ms = receipt_modified < 0 ? 0 : static_cast<std::uint64_t>(receipt_modified);
  // Equal times are refused as well: with 1000 recorded, 1000 is left out and 1001 goes on. An
  // unknown time, passed as 0, can therefore be the first response but never replace a recorded
  // one.
  if (!receipt_hash.empty() && modified_ms <= recorded_ms) return std::string(kNotNewer);

  // The batch id and item ids enter the event key as digests, so a ":" inside an id cannot blur
  // the borders between the parts of the key.
  const std::string batch_key = sha256_hex(preview.batch_id);
  nlohmann::json results = nlohmann::json::array();
  {
    RoomEventRecorder recorder(db);
    // One event is recorded for each answered item. A failure part way returns before the commit,
    // so the events already recorded in this loop are dropped with it.
    for (nlohmann::json& copy : response) {
      if (const nlohmann::json* match = prepared_item(prepared, member_or_null(copy, "id"))) {
        // The prepared document name wins over whatever the response carries, so the event and the
        // stored result name the invoice as it was prepared. Without a prepared name the
        // response's own value stays.
        if (const nlohmann::json* document = find_json_member(*match, "document")) copy["document"] = *document;
      }
      const std::string id(json_str(copy, "id"));
      const std::string status(json_str(copy, "status"));
      const std::string message(json_str(copy, "message"));
      const std::string document(json_str(copy, "document"));
      // The key includes the response digest, so a newer response to the same item gets a key of
      // its own and does not share that of the earlier event.
      const std::string key =
          "pohoda-local:" + batch_key + ":" + std::string(sha256) + ":" + sha256_hex(id);
      const std::string body =
          "Invoice " + document + ": " + std::string(status_phrase(status)) + ". " + message;
      // `last_error` is empty only for "ok"; a warning or an unknown status carries its message
      // there, matching the "error" level chosen below.
      const nlohmann::json detail{{"accounting_year_source", "configured local context"},
                                  {"batch_id", preview.batch_id},
                                  {"item_id", id},
                                  {"last_error", status == "ok" ? "" : message},
                                  {"response_sha256", sha256},
                                  {"source", "local_xml_response"},
                                  {"status", status}};
      if (auto recorded =
              recorder.record(room_id, key, "pohoda", status == "ok" ? "success" : "error", document, body, detail);
          !recorded) {
        return fail(recorded.error());
      }
      // The move comes last because it empties `copy`; the id, status, message and document were
      // taken from it before.
      results.push_back(std::move(copy));
    }
  }
  {
    // Results, digest and time change in one statement, so the receipt always describes the
    // response whose results are stored. The earlier results are replaced whole, not merged.
    auto update = db.prepare(
        "UPDATE pohoda_local_batches SET results=?,receipt_hash=?,receipt_modified=? WHERE room_id=? AND batch_id=?");
    if (!update) return fail(update.error());
    if (auto bound = update->bind_all(results.dump(), sha256, modified_ms, room_id, preview.batch_id); !bound) {
      return fail(bound.error());
    }
    if (auto ran = update->run(); !ran) return fail(ran.error());
  }
  if (auto done = tx->commit(); !done) return fail(done.error());
  return std::string(kRecorded);
}

Result<void> check_pohoda_context_lock(WorkspaceStore& store, std::string_view room_id,
                                       const std::optional<PohodaLocalConfig>& existing, const fs::path& root,
                                       std::string_view company_ico, std::uint32_t accounting_year) {
  // The lock is held only for the count; the comparison afterwards uses nothing but the arguments.
  std::int64_t batches = 0;
  {
    auto lock = store.lock();
    if (!lock) return fail(lock.error());
    auto row = sqlite::query_row(lock->connection(), "SELECT COUNT(*) FROM pohoda_local_batches WHERE room_id=?",
                                 room_id);
    if (!row) return fail(row.error());
    // COUNT(*) yields a row even when no batch matches, so a missing row means a storage fault and
    // not zero batches.
    if (!*row) return fail(storage_error());
    auto count = (*row)->integer(0);
    if (!count) return fail(count.error());
    batches = *count;
  }
  if (batches == 0 || !existing) return {};
  // All three must match, since the stored batches were prepared for this folder, company and
  // year. Confirming the same values again stays allowed.
  if (same_path_components(root, existing->root) && company_ico == existing->company_ico &&
      accounting_year == existing->accounting_year) {
    return {};
  }
  return fail(pohoda_context_locked_by_batches());
}

// Columns are read by position, so the indexes have to follow the column order of
// kPohodaBatchListSql; a change there needs the same change here.
Result<nlohmann::json> pohoda_batch_entry(const sqlite::Statement& row) {
  auto batch_id = row.text(0);
  auto filename = row.text(1);
  auto company_ico = row.text(2);
  auto year = row.integer(3);
  auto items = row.text(4);
  auto results = row.text(5);
  auto created_at = row.text(6);
  if (!batch_id || !filename || !company_ico || !year || !items || !results || !created_at) {
    return fail(storage_error());
  }
  return nlohmann::json{{"accounting_year", *year},
                        {"batch_id", std::move(*batch_id)},
                        {"company_ico", std::move(*company_ico)},
                        {"created_at", std::move(*created_at)},
                        {"filename", std::move(*filename)},
                        {"items", array_or_empty(*items)},
                        {"results", array_or_empty(*results)}};
}

}  // namespace tesmora::workspace
