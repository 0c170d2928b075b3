// The request paths of the local statistics, for the workspace dispatcher:
// "analyse", "train-classifier", "classify", "regression" and "predict".
// Each takes the request's data value (the dispatcher refuses these paths
// without one) and, where the store is involved, the request's space.
// Members are read as the dispatcher's paths read them: "text", "name" and
// "model_id" as texts (the empty text when missing or not a text), "values"
// as any value (null when missing).
//
// Any thread may call these; the store functions take the store lock
// themselves, and training and prediction run outside it.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {
class WorkspaceStore;
}

namespace tesmora::workspace::ml {

// "analyse": the analysis object of data "text". Never fails.
nlohmann::json analyse_request(const nlohmann::json& data);

// "train-classifier": trains on the unarchived notes of `space_id` and stores
// the classifier under data "name"; answers the stored model record.
// Errors: those of list_notes, train_classifier and save_model; on error
// nothing is stored.
[[nodiscard]] Result<nlohmann::json> train_classifier_request(WorkspaceStore& store, std::string_view space_id,
                                                              const nlohmann::json& data);

// "classify": the classification of data "text" by the model data
// "model_id" of `space_id`, read once and kept (load_classifier). Errors:
// `invalid_model`, those of load_classifier (`invalid_data` for a model of
// the other kind) and of classify_text.
[[nodiscard]] Result<nlohmann::json> classify_request(WorkspaceStore& store, std::string_view space_id,
                                                      const nlohmann::json& data);

// "regression": trains from the whole data and stores the result under data
// "name"; answers the stored model record. Errors: those of
// train_regression and save_model; on error nothing is stored.
[[nodiscard]] Result<nlohmann::json> regression_request(WorkspaceStore& store, std::string_view space_id,
                                                        const nlohmann::json& data);

// "predict": {"prediction"} of the model data "model_id" of `space_id` for
// data "values". Errors: `invalid_model`, those of get_model and
// predict_regression.
[[nodiscard]] Result<nlohmann::json> predict_request(WorkspaceStore& store, std::string_view space_id,
                                                     const nlohmann::json& data);

}  // namespace tesmora::workspace::ml
