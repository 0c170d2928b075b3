/*
 * Learns word counts per category from labelled notes and uses them to rank the categories for a
 * new text. Training fills a Classifier and turns it into JSON; prediction reads that JSON back,
 * checks it and passes it to the same scoring that callers holding a Classifier can use directly.
 * Scoring works in logarithms and converts to shares only at the end.
 */
#include "workspace/ml/classifier.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "workspace/ml/errors.hpp"
#include "workspace/ml/model_records.hpp"
#include "workspace/ml/text_analysis.hpp"
#include "workspace/store/note.hpp"

namespace tesmora::workspace::ml {

namespace {

constexpr const char* kMethod = "Naive Bayes \u00b7 punteggi non validati";

// ln P(c) + Σ ln P(t | c) over the known tokens, with add-one smoothing:
// P(t | c) = (n + 1) / (T + V). The integer sums are formed before the
// conversion to double, so the arithmetic is the same on every platform.
double category_log_score(const Classifier& classifier, const std::string& category,
                          const std::vector<std::string>& known, std::uint64_t notes) {
  // The at() calls throw for a category missing from one of the maps, hence the need for a
  // consistent classifier.
  const auto& counts = classifier.counts.at(category);
  // With 3 tokens in the category and a vocabulary of 4, the denominator is 7: a token counted
  // twice there gives 3/7, one never seen there 1/7 rather than a zero whose logarithm would be
  // minus infinity.
  const std::uint64_t denominator = classifier.totals.at(category) + classifier.vocabulary.size();
  double score = 0.0;
  for (const auto& token : known) {
    const auto found = counts.find(token);
    const std::uint64_t n = found == counts.end() ? 0 : found->second;
    score += std::log(static_cast<double>(n + 1) / static_cast<double>(denominator));
  }
  return score + std::log(static_cast<double>(classifier.documents.at(category)) / static_cast<double>(notes));
}

}  // namespace

Result<nlohmann::json> train_classifier(const std::vector<Note>& notes) {
  Classifier classifier;
  for (const Note& note : notes) {
    if (note.label.empty()) continue;
    const auto tokens = tokenize_text(note.title + " " + note.body);
    // Skipped before any counter is touched, so a note without tokens neither weighs on its
    // category's share of notes nor creates a category.
    if (tokens.empty()) continue;
    ++classifier.documents[note.label];
    classifier.totals[note.label] += tokens.size();
    auto& counts = classifier.counts[note.label];
    for (const auto& token : tokens) {
      ++counts[token];
      classifier.vocabulary.insert(token);
    }
  }
  if (classifier.documents.size() < 2) return fail(too_few_categories());
  auto value = classifier_to_json(std::move(classifier));
  value["kind"] = "naive_bayes";
  return value;
}

Result<nlohmann::json> predict_classifier(const nlohmann::json& payload, std::string_view text) {
  auto classifier = classifier_from_json(payload);
  if (!classifier || !classifier_is_consistent(*classifier)) return fail(invalid_data());
  return classify_text(*classifier, text);
}

Result<nlohmann::json> classify_text(const Classifier& classifier, std::string_view text) {
  std::vector<std::string> known;
  for (auto& token : tokenize_text(text)) {
    // Tokens outside the vocabulary are left out of the score, while a token that occurs
    // repeatedly in the list counts each time.
    if (classifier.vocabulary.contains(token)) known.push_back(std::move(token));
  }
  if (known.empty()) return fail(unknown_words());

  std::uint64_t notes = 0;
  for (const auto& [category, documents] : classifier.documents) notes += documents;

  // In ascending byte order of the category (the map's order).
  std::vector<std::pair<std::string, double>> scores;
  for (const auto& [category, documents] : classifier.documents) {
    scores.emplace_back(category, category_log_score(classifier, category, known, notes));
  }
  // Scores of long texts are so far below zero that exp() could give 0 for every category and the
  // shares 0/0. Measured from the best score, the largest term is exp(0) = 1, so the sum is at
  // least 1. Scores of -1000 and -1001 give 1 and 0.368, hence shares of about 0.731 and 0.269.
  double best = -INFINITY;
  for (const auto& [category, score] : scores) best = std::max(best, score);
  double sum = 0.0;
  for (const auto& [category, score] : scores) sum += std::exp(score - best);
  // Stable, so equal scores keep the byte order of the categories.
  std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  auto shares = nlohmann::json::array();
  for (const auto& [category, score] : scores) {
    shares.push_back({{"label", category}, {"score", std::exp(score - best) / sum}});
  }
  return nlohmann::json{{"method", kMethod}, {"prediction", scores.front().first}, {"scores", std::move(shares)}};
}

}  // namespace tesmora::workspace::ml
