/*
 * Converts the two models to and from JSON through one schema per type, used for both directions.
 * Reading settles only the types, so a model that was read must also pass its consistency check
 * before its fields are used together, as load_classifier does.
 */
#include "workspace/ml/model_records.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "json/record_collections.hpp"

namespace tesmora::json {

// The specialisations must stand before the functions below, whose templates use them.
template <>
struct RecordOf<workspace::ml::Classifier> {
  using C = workspace::ml::Classifier;
  // Reordering these members changes what an array of four values means; renaming a key makes
  // payloads already stored unreadable.
  static constexpr auto schema = json::schema<C>({.description = "struct Classifier",
                                                  .unknown_members = UnknownMembers::skip},
                                                 required("counts", &C::counts), required("totals", &C::totals),
                                                 required("documents", &C::documents),
                                                 required("vocabulary", &C::vocabulary));
};

template <>
struct RecordOf<workspace::ml::Regression> {
  using R = workspace::ml::Regression;
  static constexpr auto schema = json::schema<R>({.description = "struct Regression",
                                                  .unknown_members = UnknownMembers::skip},
                                                 required("features", &R::features), required("target", &R::target),
                                                 required("means", &R::means), required("scales", &R::scales),
                                                 required("coefficients", &R::coefficients));
};

}  // namespace tesmora::json

namespace tesmora::workspace::ml {

nlohmann::json classifier_to_json(Classifier classifier) {
  nlohmann::json value;
  json::ValueCodec<Classifier>::to_value(classifier, value);
  return value;
}

nlohmann::json regression_to_json(Regression regression) {
  nlohmann::json value;
  json::ValueCodec<Regression>::to_value(regression, value);
  return value;
}

json::ReadResult<Classifier> classifier_from_json(const nlohmann::json& value) {
  return json::read_value<Classifier>(value);
}

json::ReadResult<Regression> regression_from_json(const nlohmann::json& value) {
  return json::read_value<Regression>(value);
}

json::ReadResult<std::vector<double>> ml_vector_from_json(const nlohmann::json& value) {
  return json::read_value<std::vector<double>>(value);
}

// Walks the categories of documents; one found only in counts or totals is not looked at.
bool classifier_is_consistent(const Classifier& classifier) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t vocabulary = classifier.vocabulary.size();
  std::uint64_t notes = 0;
  for (const auto& [category, documents] : classifier.documents) {
    const auto counts = classifier.counts.find(category);
    const auto total = classifier.totals.find(category);
    if (counts == classifier.counts.end() || total == classifier.totals.end()) return false;
    // Compared by subtraction, so the test itself cannot wrap: with 3 vocabulary words a total of
    // kMax - 2 is refused, as their sum would wrap to 0.
    if (total->second > kMax - vocabulary || documents > kMax - notes) return false;
    for (const auto& [token, count] : counts->second) {
      // One more would wrap this count to 0.
      if (count == kMax) return false;
    }
    notes += documents;
  }
  // Refuses an empty documents map and one whose numbers are all 0; a single category at 0 passes
  // beside others.
  return notes > 0;
}

bool regression_is_consistent(const Regression& regression) {
  const std::size_t width = regression.features.size();
  // Two features need 2 means, 2 scales and 3 coefficients. Only lengths are compared, so a scale
  // of 0 passes.
  return regression.means.size() == width && regression.scales.size() == width &&
         regression.coefficients.size() == width + 1;
}

}  // namespace tesmora::workspace::ml
