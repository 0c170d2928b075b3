/*
 * Turns each request's JSON into calls on the store and on the statistics functions, and hands
 * back their JSON or error. Training paths compute first and save last, so a failed training
 * returns before the store is written. Prediction paths load the model by id first, then apply it
 * to the request's input. No state is kept here between calls.
 */
#include "workspace/ml/requests.hpp"

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/ml/classifier.hpp"
#include "workspace/ml/model_records.hpp"
#include "workspace/ml/model_store.hpp"
#include "workspace/ml/regression.hpp"
#include "workspace/ml/text_analysis.hpp"
#include "workspace/notes/notes.hpp"

namespace tesmora::workspace::ml {

namespace {

// The stored record's "payload" (null when the record has none).
nlohmann::json payload_of(const nlohmann::json& record) {
  return member_or_null(record, "payload");
}

}  // namespace

nlohmann::json analyse_request(const nlohmann::json& data) { return analyse_note_text(json_str(data, "text")); }

Result<nlohmann::json> train_classifier_request(WorkspaceStore& store, std::string_view space_id,
                                                const nlohmann::json& data) {
  const std::string name(json_str(data, "name"));
  auto notes = list_notes(store, space_id, "", /*include_archived=*/false);
  if (!notes) return fail(notes.error());
  auto trained = train_classifier(*notes);
  if (!trained) return fail(trained.error());
  // The name is passed on unchecked, so an error of save_model surfaces only after the training
  // work is done.
  return save_model(store, space_id, name, *trained);
}

Result<nlohmann::json> classify_request(WorkspaceStore& store, std::string_view space_id,
                                        const nlohmann::json& data) {
  auto classifier = load_classifier(store, space_id, json_str(data, "model_id"));
  if (!classifier) return fail(classifier.error());
  // The first dereference opens the Result, the second the pointer it holds; the local
  // `classifier` keeps that pointer until classify_text returns.
  return classify_text(**classifier, json_str(data, "text"));
}

Result<nlohmann::json> regression_request(WorkspaceStore& store, std::string_view space_id,
                                          const nlohmann::json& data) {
  const std::string name(json_str(data, "name"));
  auto trained = train_regression(data);
  if (!trained) return fail(trained.error());
  return save_model(store, space_id, name, *trained);
}

Result<nlohmann::json> predict_request(WorkspaceStore& store, std::string_view space_id,
                                       const nlohmann::json& data) {
  auto record = get_model(store, space_id, json_str(data, "model_id"));
  if (!record) return fail(record.error());
  // Stays null when "values" is missing; apply_regression then finds no feature and answers
  // `invalid_numbers`.
  nlohmann::json values;
  if (data.is_object()) {
    const auto found = data.find("values");
    if (found != data.end()) values = *found;
  }
  // The payload decides how typed texts are read: with "decimal_comma" true, "3,5" counts as 3.5,
  // otherwise it is refused.
  return predict_regression(payload_of(*record), values);
}

}  // namespace tesmora::workspace::ml
