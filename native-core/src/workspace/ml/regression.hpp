// Ridge regression from CSV text: a linear model of one target column on 1
// to 12 feature columns, fitted on standardised features by the normal
// equations with a ridge term of 10^-6 (the intercept is not penalised),
// solved by Gauss–Jordan elimination. The first 80 % of the rows train, the
// rest measure; rows are never shuffled. All arithmetic is 64-bit floating
// point, in the order the functions below describe.
//
// Pure functions on the calling thread; errors are values.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/ml/number_rule.hpp"

namespace tesmora::workspace::ml {

struct Regression;

// Limits of a training request.
inline constexpr std::size_t kMaxFeatures = 12;
inline constexpr std::size_t kMaxCsvBytes = 1'500'000;
inline constexpr std::size_t kMaxCsvRows = 5'000;
// The at most this many test rows listed in "comparison".
inline constexpr std::size_t kMaxComparison = 100;
inline constexpr double kRidge = 1e-6;

// Trains from the request data {"features": [texts], "target": text, "csv":
// text} and answers the training value: the Regression's JSON object plus
// "kind": "ridge_regression", "metrics" {mae, r2 (null when the test
// targets do not vary), rmse, split, test_rows, training_rows} and
// "comparison" (the first 100 test rows as {"actual", "predicted"}) and
// "decimal_comma" (true when the table's cells were read with decimal
// commas, see detect_csv_separator and number_rule.hpp).
// Errors, the first failing check deciding: `invalid_input` (features not a
// list, a name not a text, not 1 to 12 distinct names apart from the
// target), `too_large` (over 1,500,000 bytes of CSV; a record after 5,000
// rows, even a malformed one), `invalid_csv` (no readable header, a column
// not found, a record refused), `invalid_numbers` (a cell), `invalid_training`
// (fewer than max(8, 2 × (W + 1)) rows, a feature constant over the training
// rows, a pivot below 10^-12).
[[nodiscard]] Result<nlohmann::json> train_regression(const nlohmann::json& data);

// coefficients[0] + Σ coefficients[i+1] × (v_i − mean_i) / scale_i, with v_i
// the value of feature i in `values` (an object from feature name to a number
// or a text; keys that are not features are ignored) by the number rule with
// `decimals`. `regression` must be consistent (regression_is_consistent).
// Error: `invalid_numbers` (a value missing, or `values` not an object).
[[nodiscard]] Result<double> apply_regression(const Regression& regression, const nlohmann::json& values,
                                              Decimals decimals = Decimals::point);

// {"prediction": number} from the stored payload and the typed values, read
// with decimal commas when the payload's "decimal_comma" is true.
// Errors: `invalid_data` (the payload is not a consistent Regression),
// `invalid_numbers`.
[[nodiscard]] Result<nlohmann::json> predict_regression(const nlohmann::json& payload, const nlohmann::json& values);

}  // namespace tesmora::workspace::ml
