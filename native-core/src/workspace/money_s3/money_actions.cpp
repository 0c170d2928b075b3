// The Money S3 actions with the service: the preview of an original, the
// reviewed import of a selection from that preview, and the dispatch that
// hands the export to money_export.cpp. Every reply passes the service's
// answer through unchanged; nothing here claims Money S3 imported anything.
#include "workspace/money_s3/money_actions.hpp"

#include <chrono>
#include <cstddef>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "json/members.hpp"
#include "platform/local_files.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_service.hpp"
#include "workspace/money_s3/money_errors.hpp"
#include "workspace/money_s3/money_export.hpp"
#include "workspace/money_s3/money_folders.hpp"
#include "workspace/money_s3/money_ledger.hpp"
#include "workspace/rooms/room.hpp"
#include "workspace/rooms/room_file_analysis.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

using tavrimeno::TavrimenoConnection;

// Inclusive: 5,000 ids pass and 5,001 are refused.
constexpr std::size_t kMaxSelection = 5'000;

// Borrows everything from the arguments of handle_money_action, so it must not outlive that call.
struct MoneyScope {
  Workspace& workspace;
  TavrimenoConnection& connection;
  std::string_view room_id;
  std::string_view company_id;
  std::uint32_t accounting_year;
};

// An operation id is caller-chosen text of the same form as a room
// client's ids: 16 to 100 of A-Z, a-z, 0-9 and "-" (a UUID text qualifies).
Result<void> require_operation_id(const nlohmann::json& data) {
  if (!rooms::is_client_id(json_str(data, "operation_id"))) return fail(operation_required());
  return {};
}

// The original the data names: a file of the room's exchange folder when
// data["source"] is "folder", else the room file data["file_id"].
Result<SelectedMoneySource> load_money_source(const MoneyScope& scope, const nlohmann::json& data) {
  if (json_str(data, "source") == "folder") {
    return read_selected_money_source(scope.workspace.store(), platform::system_local_files(), scope.room_id, data,
                                      std::chrono::system_clock::now());
  }
  const std::string file_id(json_str(data, "file_id"));
  auto content = rooms::read_room_file_for_analysis(scope.workspace.store(), scope.room_id, file_id,
                                                    static_cast<std::int64_t>(kMaxMoneyOriginalBytes));
  if (!content) return fail(content.error());
  // Preview and import both load through this function, so they arrive at the same key: file id
  // "f1" is kept and found under "money-preview:f1".
  return SelectedMoneySource{std::move(content->bytes), rooms::room_file_to_json(content->file),
                             "money-preview:" + file_id};
}

// POSTs `body` to the money-s3 path `suffix` of the room's company.
Result<nlohmann::json> post_to_service(const MoneyScope& scope, std::string_view suffix, const nlohmann::json& body) {
  const std::string path = money_service_base(scope.company_id) + std::string(suffix);
  // The request carries the connection's account; a transport or service failure is translated to
  // a workspace error before it goes back to the action.
  auto answer = tavrimeno::api_request_json(scope.connection, http::Method::post, path, &body);
  if (!answer) return fail(tavrimeno::workspace_error_from_connect(answer.error()));
  return std::move(*answer);
}

bool is_money_connector(const nlohmann::json& answer) { return json_str(answer, "connector_key") == "money-s3"; }

// Sends the original to the service and keeps the answer under the source's preview key. import()
// later accepts only ids from that kept answer, so a preview has to come first.
Result<nlohmann::json> preview(const MoneyScope& scope, const nlohmann::json& data) {
  auto source = load_money_source(scope, data);
  if (!source) return fail(source.error());
  const std::string_view name = json_str(source->source.get(), "name");
  // Lowercasing lets "A.XML" pass as well. This looks at the name only and applies to folder
  // originals and room files alike.
  if (!ascii_lowercase(name).ends_with(".xml")) return fail(money_xml_room_original());
  const nlohmann::json body{{"content_base64", base64_encode(source->bytes)}, {"filename", name}};
  auto answer = post_to_service(scope, "/import/preview", body);
  if (!answer) return answer;
  const nlohmann::json* rows = find_json_member(*answer, "rows");
  // Checked before saving, so an answer from another connector or without rows is never kept as a
  // basis for an import.
  if (!is_money_connector(*answer) || rows == nullptr || !rows->is_array()) return fail(money_preview_response());
  // A failed save fails the whole preview, even though the service answered, because an import
  // could not be checked against it.
  if (auto saved = save_money_preview(scope.workspace.store(), scope.room_id, source->preview_key,
                                      source->source.get(), *answer);
      !saved) {
    return fail(saved.error());
  }
  return answer;
}

// The selection checks against the kept preview, in their order.
Result<void> check_selection(const nlohmann::json* ids, const nlohmann::json& kept_preview) {
  // The null test must stay first, since the later tests dereference `ids`; import() also relies
  // on it before using *ids.
  if (ids == nullptr || !ids->is_array() || ids->empty() || ids->size() > kMaxSelection) {
    return fail(selection_empty());
  }
  std::set<std::string_view> distinct;
  for (const auto& id : *ids) {
    // Entries that are not text are left out of the set, so the size comparison below refuses them
    // together with repeats: ["a", "a"] and ["a", 7] both give 1 distinct against 2 entries. The
    // views point into `ids`, which stays alive and unchanged.
    if (id.is_string()) distinct.insert(id.get_ref<const std::string&>());
  }
  if (distinct.size() != ids->size()) return fail(selection_repeated());
  std::set<std::string_view> importable;
  // A kept preview without a rows array leaves the set empty, so every selected id is refused.
  if (const nlohmann::json* rows = find_json_member(kept_preview, "rows"); rows != nullptr && rows->is_array()) {
    for (const auto& row : *rows) {
      const nlohmann::json* flag = find_json_member(row, "importable");
      const nlohmann::json* id = find_json_member(row, "external_document_id");
      // Compares with the JSON value true, so a 1 or the text "true" does not make a row
      // importable.
      if (flag != nullptr && *flag == true && id != nullptr && id->is_string()) {
        importable.insert(id->get_ref<const std::string&>());
      }
    }
  }
  for (const std::string_view id : distinct) {
    if (!importable.contains(id)) return fail(selection_not_importable());
  }
  return {};
}

// The import answer confirms exactly the selection, with automatic sending
// off for every document.
Result<void> check_import_answer(const nlohmann::json& answer, const nlohmann::json& ids) {
  const nlohmann::json* documents = find_json_member(answer, "documents");
  if (documents == nullptr || !documents->is_array()) return fail(import_response_incomplete());
  // Equal counts, together with exactly one match for each distinct id below, leave no room for an
  // extra document.
  if (!is_money_connector(answer) || documents->size() != ids.size()) return fail(import_not_confirmed());
  for (const auto& document : *documents) {
    const nlohmann::json* auto_submit = find_json_member(document, "auto_submit");
    // A missing flag counts as a failure; only an explicit JSON false confirms that sending is
    // off.
    if (auto_submit == nullptr || *auto_submit != false) return fail(import_not_confirmed());
  }
  for (const auto& id : ids) {
    std::size_t matches = 0;
    for (const auto& document : *documents) {
      const nlohmann::json* document_id = find_json_member(document, "external_document_id");
      if (document_id != nullptr && *document_id == id) ++matches;
    }
    // For the selection A, B the answer A, A fails because A matches twice, and A, C fails because
    // B matches nothing.
    if (matches != 1) return fail(import_not_confirmed());
  }
  return {};
}

// Runs all local checks first, then records the operation, and only then posts. Once the answer is
// confirmed, the document results are recorded and the operation is completed. Moving the post
// ahead of begin_money_import would let a retry submit the same import twice.
Result<nlohmann::json> import(const MoneyScope& scope, const nlohmann::json& data) {
  auto source = load_money_source(scope, data);
  if (!source) return fail(source.error());
  // Reads the original again and passes its current description along, so the kept preview is
  // looked up for the file as it is now.
  auto kept = load_money_preview(scope.workspace.store(), scope.room_id, source->preview_key, source->source.get());
  if (!kept) return fail(kept.error());
  const nlohmann::json* ids = find_json_member(data, "external_document_ids");
  if (auto selection = check_selection(ids, *kept); !selection) return fail(selection.error());

  const std::string operation_id(json_str(data, "operation_id"));
  const nlohmann::json* source_sha256 = find_json_member(source->source.get(), "sha256");
  // The fingerprint ties the operation id to company, year, source digest and selection; reusing
  // an id for other content is a conflict. A source without a digest contributes JSON null.
  const std::string fingerprint = money_import_fingerprint(
      scope.company_id, scope.accounting_year, source_sha256 ? *source_sha256 : nlohmann::json(nullptr), *ids);
  auto recorded = begin_money_import(scope.workspace.store(), scope.room_id, operation_id, fingerprint);
  if (!recorded) return fail(recorded.error());
  // An answer already recorded for this operation is returned without contacting the service,
  // which makes a retry with the same id repeatable.
  if (*recorded) return std::move(**recorded);

  // From here on the operation is pending: any failure leaves it for the
  // user to reconcile at the service.
  const nlohmann::json body{{"content_base64", base64_encode(source->bytes)},
                            {"external_document_ids", *ids},
                            {"filename", json_str(source->source.get(), "name")}};
  auto answer = post_to_service(scope, "/import", body);
  if (!answer) return answer;
  // The service may already have imported at this point, so a mismatch returns an error and leaves
  // the operation uncompleted instead of posting again.
  if (auto confirmed = check_import_answer(*answer, *ids); !confirmed) return fail(confirmed.error());
  // The check above has proved that "documents" exists. Results go in before completion, so an
  // operation is not marked complete when recording them failed.
  if (auto events =
          record_money_import_results(scope.workspace.store(), scope.room_id, operation_id, (*answer)["documents"]);
      !events) {
    return fail(events.error());
  }
  if (auto done = complete_money_operation(scope.workspace.store(), scope.room_id, operation_id, *answer); !done) {
    return fail(done.error());
  }
  return answer;
}

}  // namespace

// Preview is dispatched before the operation id check because it records no operation. Any other
// path needs a valid id first, so an unknown path without one gets operation_required, not
// money_action_unknown.
Result<nlohmann::json> handle_money_action(Workspace& workspace, TavrimenoConnection& connection,
                                           std::string_view room_id, std::string_view company_id,
                                           std::uint32_t accounting_year, std::string_view path,
                                           const nlohmann::json& data) {
  const MoneyScope scope{workspace, connection, room_id, company_id, accounting_year};
  if (path == "tavrimeno/money/preview") return preview(scope, data);
  if (auto valid = require_operation_id(data); !valid) return fail(valid.error());
  if (path == "tavrimeno/money/import") return import(scope, data);
  if (path == "tavrimeno/money/export") {
    return run_money_export(workspace, connection, room_id, company_id, accounting_year, data);
  }
  return fail(money_action_unknown());
}

}  // namespace tesmora::workspace
