/*
 * Turns a sync state into room events whose keys are derived from content, so the same state leads
 * to the same keys on each pass. post_transfer_events() runs the workflow errors first and the
 * transfers second, both through one recorder in one transaction. The first failure ends the pass
 * and is returned. Entries of another company or year are skipped in both steps.
 */
#include "workspace/sync_room/transfer_events.hpp"

#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "json/compact_writer.hpp"
#include "tavrimeno/sync_state.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/room_events.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// Both views point at string literals, so copies of this struct stay valid after status_words()
// returns.
struct StatusWords {
  std::string_view phrase;
  std::string_view level;
};

// Matches the whole status text exactly. The level is not always what the phrase suggests: "retry"
// counts as an error although another attempt follows, and "saved_locally" as a success although
// the import is unconfirmed.
StatusWords status_words(std::string_view status) {
  static constexpr std::pair<std::string_view, StatusWords> kWords[] = {
      {"transferring", {"is transferring", "info"}},
      {"queued", {"is queued", "info"}},
      {"retry", {"is waiting to retry", "error"}},
      {"outcome_unknown", {"has an uncertain result; check the recorded receipt before retrying", "error"}},
      {"needs_attention", {"needs review", "error"}},
      {"waiting_for_server", {"received by Tavrimeno; processing is still running", "info"}},
      {"imported", {"processed by Tavrimeno", "success"}},
      {"saved_locally", {"saved on this machine; accounting import is not confirmed", "success"}},
  };
  for (const auto& [name, words] : kWords) {
    if (name == status) return words;
  }
  // A status missing from the table still gets an event, at level "info".
  return {"has a new recorded status", "info"};
}

// "transfer:" + sha256_hex of [id,status,attempts,updated_at,detail] as
// compact JSON.
std::string transfer_key(const tavrimeno::Transfer& transfer) {
  // The field order and the quoting are part of the key: changing either gives recorded transfers
  // new keys, and their events would be posted again. Quoting also keeps a comma inside a text
  // from passing as a separator. A transfer "t1" may give ["t1","queued",0,5,""].
  std::string text = "[";
  json::append_json_string(text, transfer.id);
  text += ',';
  json::append_json_string(text, transfer.status);
  text += ',';
  json::append_decimal(text, static_cast<std::uint64_t>(transfer.attempts));
  text += ',';
  json::append_decimal(text, transfer.updated_at);
  text += ',';
  json::append_json_string(text, transfer.detail);
  text += ']';
  return "transfer:" + sha256_hex(text);
}

// `workflow` is null when the transfer's workflow is not in the state; the test comes first so
// that such a transfer counts as a "files" one.
bool is_money_s3_import(const tavrimeno::Workflow* workflow, const tavrimeno::Transfer& transfer) {
  return workflow != nullptr && workflow->importer.starts_with("money-s3") && transfer.direction == "import";
}

Result<void> record_workflow_errors(RoomEventRecorder& recorder, std::string_view room_id,
                                    const tavrimeno::SyncState& state, std::string_view company_id,
                                    std::uint32_t accounting_year) {
  for (const auto& workflow : state.workflows) {
    if (workflow.company_id != company_id || workflow.accounting_year != accounting_year) continue;
    // An absent error and an empty one both mean that there is nothing to report.
    if (!workflow.last_error || workflow.last_error->empty()) continue;
    const std::string& error = *workflow.last_error;
    const nlohmann::json detail{{"accounting_year", accounting_year},
                                {"company_id", company_id},
                                {"detail", error},
                                {"workflow_id", workflow.id}};
    // The key holds the hash of the error text, so an unchanged error keeps its key. If the text
    // goes from "A" to "B" and back to "A", the first key returns. Renaming the workflow does not
    // change the key.
    auto recorded = recorder.record(room_id, "workflow:" + workflow.id + ":" + sha256_hex(error), "files", "error",
                                    workflow.name, workflow.name + ": " + error, detail);
    if (!recorded) return recorded;
  }
  return {};
}

Result<void> record_transfers(RoomEventRecorder& recorder, std::string_view room_id,
                              const tavrimeno::SyncState& state, std::string_view company_id,
                              std::uint32_t accounting_year) {
  // The first workflow of each id, as a linear search would find it.
  std::unordered_map<std::string_view, const tavrimeno::Workflow*> workflows;
  // The map holds views and pointers into `state`, which must stay unchanged while the map is in
  // use. try_emplace keeps the first entry when an id repeats. Workflows of other companies are
  // included, since the lookup goes by id alone.
  for (const auto& workflow : state.workflows) workflows.try_emplace(workflow.id, &workflow);

  for (const auto& transfer : state.transfers) {
    if (transfer.company_id != company_id || transfer.accounting_year != accounting_year) continue;
    // Most transfers of a pass were recorded before: look the key up before
    // building the event.
    const std::string key = transfer_key(transfer);
    // A change outside the key's five fields, such as a new name or receipt, finds the old key and
    // makes no new event.
    auto recorded = recorder.has(room_id, key);
    if (!recorded) return fail(recorded.error());
    if (*recorded) continue;
    const StatusWords words = status_words(transfer.status);
    const auto found = workflows.find(transfer.workflow_id);
    const bool money = is_money_s3_import(found == workflows.end() ? nullptr : found->second, transfer);
    // Name "a.xml", status "imported" and detail "Done" give "a.xml: processed by Tavrimeno.
    // Done".
    std::string body = transfer.name;
    body.append(": ").append(words.phrase).append(". ").append(transfer.detail);
    // `document_id` and `receipt` are null when absent, so the detail has the same keys for each
    // transfer.
    const nlohmann::json detail{
        {"accounting_year", accounting_year},
        {"attempts", transfer.attempts},
        {"company_id", company_id},
        {"detail", transfer.detail},
        {"direction", transfer.direction},
        {"document_id", transfer.document_id ? nlohmann::json(*transfer.document_id) : nlohmann::json(nullptr)},
        {"format", transfer.format},
        {"receipt", transfer.receipt ? transfer.receipt->get() : nlohmann::json(nullptr)},
        {"status", transfer.status},
        {"transfer_id", transfer.id},
        {"workflow_id", transfer.workflow_id},
    };
    auto done = recorder.record(room_id, key, money ? "money_s3" : "files", words.level, transfer.name, body, detail);
    if (!done) return done;
  }
  return {};
}

}  // namespace

Result<void> post_transfer_events(Workspace& workspace, std::string_view room_id, const tavrimeno::SyncState& state,
                                  std::string_view company_id, std::uint32_t accounting_year) {
  // The lambda captures by reference, so it may only run while this call lasts.
  return record_events_in_one_transaction(workspace.store(), [&](RoomEventRecorder& recorder) -> Result<void> {
    if (auto done = record_workflow_errors(recorder, room_id, state, company_id, accounting_year); !done) return done;
    return record_transfers(recorder, room_id, state, company_id, accounting_year);
  });
}

}  // namespace tesmora::workspace
