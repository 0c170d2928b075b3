/*
 * Keeps one row per room and operation id, so that a request with an uncertain outcome is not
 * repeated blindly. A row starts as pending, an export passes through prepared, and a finished
 * operation is complete; set_status replaces the stored JSON with each such move. Previews share
 * the table under a status of their own. The helpers ending in _locked expect the caller to hold
 * the store lock, which lets begin_money_import make two checks and an insert under one lock.
 * Outcomes are also turned into room events here.
 */
#include "workspace/money_s3/money_ledger.hpp"

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "sqlite/statement.hpp"
#include "workspace/money_s3/money_errors.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/room_events.hpp"

namespace tesmora::workspace {

namespace {

// Limits the readable event text alone; the import event also receives the whole document with its
// full error list.
constexpr std::size_t kMaxErrorsInBody = 8;

// Results are JSON written by this program; nlohmann's parser without
// exceptions reads them back.
Result<nlohmann::json> parse_result(std::string_view text) {
  // With exceptions off, the parser returns a discarded value for malformed text, which becomes an
  // ordinary error below.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail(invalid_data());
  return value;
}

// Looks the operation up and inserts it when absent, relying on the caller's lock to keep the two
// steps together. A new id yields an empty optional and a pending row; a repeated id yields its
// stored JSON or an error, and no second row.
Result<std::optional<nlohmann::json>> begin_locked(sqlite::Database& db, std::string_view room_id,
                                                   std::string_view operation_id, std::string_view fingerprint) {
  {
    auto row = sqlite::query_row(
        db, "SELECT fingerprint,status,result FROM tavrimeno_room_operations WHERE room_id=? AND operation_id=?",
        room_id, operation_id);
    if (!row) return fail(row.error());
    if (*row) {
      auto stored = (*row)->text(0);
      auto status = (*row)->text(1);
      auto result = (*row)->text(2);
      if (!stored || !status || !result) return fail(storage_error());
      // Compared before the status, so a stored result is not handed to a request that reuses the
      // id with other parameters.
      if (*stored != fingerprint) return fail(operation_conflict());
      // The status itself is not returned. A caller that must tell prepared from complete has to
      // find the difference in the JSON, as the export does with _prepared.
      if (*status == "complete" || *status == "prepared") {
        auto value = parse_result(*result);
        if (!value) return fail(value.error());
        return std::optional<nlohmann::json>(std::move(*value));
      }
      // A pending row means that the request may have gone out without a known result, so the
      // operation is refused rather than started again.
      return fail(operation_outcome_unknown());
    }
  }
  // Values are bound by position, so this depends on the table's column order: room, operation,
  // fingerprint, status, result. The "{}" keeps the result column parseable until a real result
  // replaces it.
  auto insert = db.prepare("INSERT INTO tavrimeno_room_operations VALUES(?,?,?,'pending','{}')");
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(room_id, operation_id, fingerprint); !bound) return fail(bound.error());
  if (auto ran = insert->run(); !ran) return fail(ran.error());
  return std::optional<nlohmann::json>();
}

// Finds the same request under another operation id. The row of operation_id itself is left out
// because begin_locked judges that one.
Result<bool> pending_elsewhere_locked(sqlite::Database& db, std::string_view room_id, std::string_view fingerprint,
                                      std::string_view operation_id) {
  auto row = sqlite::query_row(db,
                               "SELECT EXISTS(SELECT 1 FROM tavrimeno_room_operations WHERE room_id=? AND "
                               "fingerprint=? AND status='pending' AND operation_id!=?)",
                               room_id, fingerprint, operation_id);
  if (!row) return fail(row.error());
  // SELECT EXISTS yields one row whether or not there is a match, so a missing row is a storage
  // failure and not a "no".
  if (!*row) return fail(storage_error());
  auto exists = (*row)->integer(0);
  if (!exists) return fail(exists.error());
  return *exists != 0;
}

// The SQL passed in must take its three parameters in the order result, room, operation. It is an
// UPDATE, so the row has to have been inserted by a begin function first.
Result<void> set_status(WorkspaceStore& store, std::string_view sql, std::string_view room_id,
                        std::string_view operation_id, const nlohmann::json& result) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto update = lock->connection().prepare(sql);
  if (!update) return fail(update.error());
  if (auto bound = update->bind_all(tesmora::json::to_compact_json(result), room_id, operation_id); !bound) {
    return fail(bound.error());
  }
  return update->run();
}

// Either sign is enough: a non-empty errors array marks a document as failed whatever its status
// says, and the two statuses below do so without a listed error.
bool is_failed_document(const nlohmann::json& document) {
  if (!document.is_object()) return false;
  const nlohmann::json* errors = find_json_member(document, "errors");
  if (errors != nullptr && errors->is_array() && !errors->empty()) return true;
  const std::string_view status = json_str(document, "status");
  return status == "mapping_failed" || status == "conflict";
}

// The first 8 text entries of `errors`, joined with "; ".
std::string error_text(const nlohmann::json& document) {
  std::string text;
  const nlohmann::json* errors = find_json_member(document, "errors");
  if (errors == nullptr || !errors->is_array()) return text;
  std::size_t taken = 0;
  for (const auto& error : *errors) {
    if (!error.is_string()) continue;
    // Entries that are not text were skipped above and do not count. The first eight texts see 0
    // to 7 here; a ninth sees 8 and ends the loop.
    if (taken++ == kMaxErrorsInBody) break;
    if (!text.empty()) text += "; ";
    text += error.get_ref<const std::string&>();
  }
  return text;
}

}  // namespace

// Hashing a JSON array keeps the borders between the fields, so "ab" with "c" differs from "a"
// with "bc". The leading tag separates imports from exports. The document ids are taken in the
// given order, so the same ids in another order give another fingerprint.
std::string money_import_fingerprint(std::string_view company_id, std::uint32_t accounting_year,
                                     const nlohmann::json& source_sha256, const nlohmann::json& external_document_ids) {
  const nlohmann::json selection =
      nlohmann::json::array({"money-import", company_id, accounting_year, source_sha256, external_document_ids});
  return sha256_hex(tesmora::json::to_compact_json(selection));
}

// Changing the members, their order or how they are written changes the digest. Retries of
// operations already stored would then end in operation_conflict. The share flag is included, so
// one operation id cannot be used first without sharing and then with it.
std::string money_export_fingerprint(std::string_view company_id, std::uint32_t accounting_year,
                                     std::string_view from, std::string_view to, std::string_view destination,
                                     bool share) {
  const nlohmann::json selection =
      nlohmann::json::array({"money-export", company_id, accounting_year, from, to, destination, share});
  return sha256_hex(tesmora::json::to_compact_json(selection));
}

// The lock covers both the lookup and the insert, so two callers with one id cannot both find it
// absent.
Result<std::optional<nlohmann::json>> begin_money_operation(WorkspaceStore& store, std::string_view room_id,
                                                            std::string_view operation_id,
                                                            std::string_view fingerprint) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  return begin_locked(lock->connection(), room_id, operation_id, fingerprint);
}

// The answer may be outdated once the lock is released, so it suits a check in advance;
// begin_money_import asks again under the lock that also covers its insert.
Result<bool> pending_money_operation_exists(WorkspaceStore& store, std::string_view room_id,
                                            std::string_view fingerprint, std::string_view operation_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  return pending_elsewhere_locked(lock->connection(), room_id, fingerprint, operation_id);
}

// Guards against sending one selection twice under different ids. While op1 is pending, op2 with
// the same fingerprint gets import_outcome_unknown and leaves no row. A retry of op1 itself passes
// this test and is refused by begin_locked.
Result<std::optional<nlohmann::json>> begin_money_import(WorkspaceStore& store, std::string_view room_id,
                                                         std::string_view operation_id, std::string_view fingerprint) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto pending = pending_elsewhere_locked(lock->connection(), room_id, fingerprint, operation_id);
  if (!pending) return fail(pending.error());
  if (*pending) return fail(import_outcome_unknown());
  return begin_locked(lock->connection(), room_id, operation_id, fingerprint);
}

Result<void> save_money_preview(WorkspaceStore& store, std::string_view room_id, std::string_view preview_key,
                                const nlohmann::json& source, const nlohmann::json& answer) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // The preview key takes the place of the operation id, and the fingerprint column holds the
  // digest of the source instead of a request fingerprint. A later preview under the same key
  // replaces both the digest and the answer.
  auto upsert = lock->connection().prepare(
      "INSERT INTO tavrimeno_room_operations VALUES(?,?,?,'preview',?) ON CONFLICT(room_id,operation_id) DO UPDATE "
      "SET result=excluded.result,fingerprint=excluded.fingerprint,status='preview'");
  if (!upsert) return fail(upsert.error());
  if (auto bound = upsert->bind_all(room_id, preview_key, json_str(source, "sha256"), tesmora::json::to_compact_json(answer));
      !bound) {
    return fail(bound.error());
  }
  return upsert->run();
}

// The status filter keeps an ordinary operation from being read as a preview. No row means that a
// preview has to be made first.
Result<nlohmann::json> load_money_preview(WorkspaceStore& store, std::string_view room_id, std::string_view preview_key,
                                          const nlohmann::json& source) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(),
                               "SELECT fingerprint,result FROM tavrimeno_room_operations WHERE room_id=? AND "
                               "operation_id=? AND status='preview'",
                               room_id, preview_key);
  if (!row) return fail(row.error());
  if (!*row) return fail(preview_required());
  auto stored = (*row)->text(0);
  auto result = (*row)->text(1);
  if (!stored || !result) return fail(storage_error());
  // The key can stay the same while the content changes. If a preview was saved for digest A and
  // the source now has digest B, the old answer is refused instead of being applied to the new
  // content.
  if (*stored != json_str(source, "sha256")) return fail(source_changed_since_preview());
  return parse_result(*result);
}

// The answer must carry its own _prepared mark, because begin_money_operation later returns this
// JSON without the status.
Result<void> mark_money_operation_prepared(WorkspaceStore& store, std::string_view room_id,
                                           std::string_view operation_id, const nlohmann::json& answer) {
  return set_status(store,
                    "UPDATE tavrimeno_room_operations SET status='prepared',result=? WHERE room_id=? AND operation_id=?",
                    room_id, operation_id, answer);
}

// Overwrites the JSON of the earlier state. From then on a begin call with the same id and
// fingerprint returns this result and starts nothing.
Result<void> complete_money_operation(WorkspaceStore& store, std::string_view room_id, std::string_view operation_id,
                                      const nlohmann::json& result) {
  return set_status(store,
                    "UPDATE tavrimeno_room_operations SET status='complete',result=? WHERE room_id=? AND operation_id=?",
                    room_id, operation_id, result);
}

Result<void> record_money_import_results(WorkspaceStore& store, std::string_view room_id, std::string_view operation_id,
                                         const nlohmann::json& documents) {
  return record_events_in_one_transaction(store, [&](RoomEventRecorder& recorder) -> Result<void> {
    // An answer without a document list records no event and still counts as success.
    if (!documents.is_array()) return {};
    for (const auto& document : documents) {
      const bool failed = is_failed_document(document);
      const std::string document_id(json_str(document, "external_document_id"));
      // The error text comes last and is empty when no text errors are listed. Errors ["no
      // account", "bad date"] end the body with "no account; bad date".
      const std::string body = "Document " + document_id + ": " +
                               (failed ? "Tavrimeno returned an error; review this document"
                                       : "imported into Tavrimeno; automatic sending stays off") +
                               ". " + error_text(document);
      // The key joins operation and document, so the documents of one import get separate events
      // and a repeated call for the same operation uses the same keys again.
      auto recorded = recorder.record(room_id, "money-import:" + std::string(operation_id) + ":" + document_id,
                                      "money_s3", failed ? "error" : "success", document_id, body, document);
      // The first failure ends the loop and is handed to the surrounding transaction helper, so
      // later documents are not tried.
      if (!recorded) return recorded;
    }
    return {};
  });
}

Result<void> record_money_export_result(WorkspaceStore& store, std::string_view room_id, std::string_view operation_id,
                                        std::string_view file_name, std::string_view body,
                                        const nlohmann::json& reply) {
  return record_events_in_one_transaction(store, [&](RoomEventRecorder& recorder) -> Result<void> {
    // One key per operation, without a document part, because an export produces a single file. A
    // resumed export can arrive here again with this key, as the event is recorded before the
    // operation is completed.
    return recorder.record(room_id, "money-export:" + std::string(operation_id), "money_s3", "success", file_name,
                           body, reply);
  });
}

}  // namespace tesmora::workspace
