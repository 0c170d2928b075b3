// The naive-Bayes note classifier: learns categories from the labels of
// notes and proposes a category, with probability shares, for any text.
//
// Pure functions on the calling thread; errors are values.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {
struct Note;
}

namespace tesmora::workspace::ml {

struct Classifier;  // model_records.hpp

// The training value: the Classifier's JSON object plus "kind":
// "naive_bayes". Notes without a label, and notes whose title, a space and
// body give no token, are skipped; the label is the category exactly as
// stored. Error: `invalid_training` when fewer than two categories remain.
[[nodiscard]] Result<nlohmann::json> train_classifier(const std::vector<Note>& notes);

// The classification of `text` by the stored classifier `payload`:
// {"method", "prediction", "scores": [{"label", "score"}…]}, every category
// best first (equal scores in byte order), the shares adding up to 1.
// Errors: `invalid_data` (the payload is not a consistent Classifier),
// `unknown_words` (no token of the text is in the vocabulary).
[[nodiscard]] Result<nlohmann::json> predict_classifier(const nlohmann::json& payload, std::string_view text);

// The classification of `text` by `classifier`, which must be consistent
// (classifier_is_consistent), as predict_classifier answers it. Error:
// `unknown_words`.
[[nodiscard]] Result<nlohmann::json> classify_text(const Classifier& classifier, std::string_view text);

}  // namespace tesmora::workspace::ml
