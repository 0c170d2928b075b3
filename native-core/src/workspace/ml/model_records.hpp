// The parameters of the two stored statistical models and their JSON forms.
//
// Written form (classifier_to_json, regression_to_json): an object with one
// key per field; maps as objects, the vocabulary as an array in ascending
// byte order, counts as plain integers, floats in the shortest form that
// reads back to the same 64-bit value (a whole value keeps ".0").
//
// Read form (classifier_from_json, regression_from_json):
//   - an object with every field (other keys, such as "kind", "metrics" and
//     "comparison", are ignored), or an array of exactly 4 (Classifier) or
//     5 (Regression) values taken as the fields in declared order;
//   - counts, totals and documents hold whole non-negative integers written
//     without fraction or exponent (2.0 and -1 are refused);
//   - means, scales and coefficients are arrays of any JSON numbers;
//   - vocabulary and features are arrays of texts, target a text.
// The readers check types only, not that the fields agree with each other:
// the predictors check that (classifier_is_consistent,
// regression_is_consistent). A read error's reason is for developers only.
//
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/strict_reader.hpp"

namespace tesmora::workspace::ml {

// A trained multinomial naive-Bayes classifier of note categories.
struct Classifier {
  std::map<std::string, std::map<std::string, std::uint64_t>> counts;  // category → token → occurrences
  std::map<std::string, std::uint64_t> totals;     // category → its tokens in all
  std::map<std::string, std::uint64_t> documents;  // category → its training notes
  std::set<std::string> vocabulary;                // every token seen in training
};

// A trained ridge regression on standardised features.
struct Regression {
  std::vector<std::string> features;  // feature column names, in model order
  std::string target;                 // target column name
  std::vector<double> means;          // one per feature, over the training rows
  std::vector<double> scales;         // one per feature: population standard deviation
  std::vector<double> coefficients;   // intercept, then one per feature (standardised units)
};

nlohmann::json classifier_to_json(Classifier classifier);
nlohmann::json regression_to_json(Regression regression);

[[nodiscard]] json::ReadResult<Classifier> classifier_from_json(const nlohmann::json& value);
[[nodiscard]] json::ReadResult<Regression> regression_from_json(const nlohmann::json& value);

// An array of JSON numbers (integers or not) as 64-bit floats; anything else
// in it, or a value that is not an array, is refused.
[[nodiscard]] json::ReadResult<std::vector<double>> ml_vector_from_json(const nlohmann::json& value);

// True when every category of `documents` also has counts and totals, the
// documents add up to at least one note without overflowing, and the sums the
// predictor forms (count + 1, total + vocabulary size) fit 64 bits.
bool classifier_is_consistent(const Classifier& classifier);

// True when means and scales have one entry per feature and coefficients
// one more.
bool regression_is_consistent(const Regression& regression);

}  // namespace tesmora::workspace::ml
