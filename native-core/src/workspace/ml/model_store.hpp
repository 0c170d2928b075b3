// The trained statistical models of a workspace, one row of `models` each.
// A model is only ever added: nothing renames, replaces or deletes one.
//
// A model travels as its model record, a JSON object
//   {"created_at", "id", "kind", "name", "payload", "space_id"}
// whose "payload" is the model's JSON object (not text) and whose "kind" is
// a copy of the payload's "kind" ("naive_bayes", "ridge_regression").
//
// Any thread may call these; each takes the store lock for one statement.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class WorkspaceStore;

namespace ml {
struct Classifier;  // workspace/ml/model_records.hpp
}

// The longest stored name, in Unicode scalar values.
inline constexpr std::size_t kMaxModelName = 100;

// Stores `payload` as a new model of `space_id` named by the first 100
// characters of `name` (may be empty), and answers its record. The payload
// is stored as compact JSON text, keys in ascending byte order.
// Errors: `invalid_space`, `random_unavailable`, `store_locked`,
// `storage_error` (also for a payload without a text "kind"). On error
// nothing is stored.
[[nodiscard]] Result<nlohmann::json> save_model(WorkspaceStore& store, std::string_view space_id,
                                                std::string_view name, const nlohmann::json& payload);

// The model records of `space_id`, newest first (an unknown space has
// none). Errors: `store_locked`, `storage_error`, `invalid_data` (a stored
// payload that is not JSON fails the whole list).
[[nodiscard]] Result<nlohmann::json> list_models(WorkspaceStore& store, std::string_view space_id);

// The model records of `space_id` as the workspace state shows them, newest
// first, each with the model's summary as its "payload": a ridge_regression
// payload whole (the page reads its features, target, metrics and
// comparison), a naive_bayes payload without its two members that grow with
// the vocabulary, "counts" and "vocabulary" (its "documents", "kind" and
// "totals" stay). A summary is made once per model, when the model is saved
// or first listed, and kept in memory keyed by the database file's identity
// (device and inode) and the model's id: a stored model never changes, so
// later lists read only the models' rows without their payloads.
// Errors: `store_locked`, `storage_error`, `invalid_data` (a payload read for
// its summary that is not JSON fails the whole list).
[[nodiscard]] Result<nlohmann::json> list_model_summaries(WorkspaceStore& store, std::string_view space_id);

// The record of model `model_id` among the models of `space_id` (the local
// statistics call this lookup "find_model"), with its whole payload. The
// space's models are found through list_model_summaries(), so only this
// model's payload is read. Errors: `invalid_model` (none, also when the
// model belongs to another space), `invalid_data` (its payload is not JSON)
// and those of list_model_summaries.
[[nodiscard]] Result<nlohmann::json> get_model(WorkspaceStore& store, std::string_view space_id,
                                               std::string_view model_id);

// The classifier stored as model `model_id` of `space_id`, read from its
// payload once and kept (the latest two, keyed like the summaries), since a
// large vocabulary takes seconds to read. Errors: `invalid_model` (no such
// model in the space), `invalid_data` (the payload is not a consistent
// classifier, as for a regression), and those of list_model_summaries.
[[nodiscard]] Result<std::shared_ptr<const ml::Classifier>> load_classifier(WorkspaceStore& store,
                                                                            std::string_view space_id,
                                                                            std::string_view model_id);

}  // namespace tesmora::workspace
