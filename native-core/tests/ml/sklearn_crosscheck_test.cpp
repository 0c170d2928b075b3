// Cross-check of the classifier and the ridge regression against
// scikit-learn (Debian python3-sklearn): the test trains on generated data,
// writes the inputs and our results to a file, runs sklearn_crosscheck.py on
// it with the system Python, and checks the differences it reports.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/ml/classifier.hpp"
#include "workspace/ml/regression.hpp"
#include "workspace/ml/text_analysis.hpp"
#include "workspace/store/note.hpp"

namespace tesmora::workspace::ml {
namespace {

// The interpreter python3-sklearn installs into (a python3 earlier on PATH
// may be another one).
constexpr const char* kPython = "/usr/bin/python3";

// The order matters: generated_notes cuts this list by position into four slices of eight, one for
// each label. The highest index it computes is 3 * 8 + 7 = 31, the last of the 32 words, so a
// label added without eight more words would read past the end. The accented words make the
// tokenizer work on letters outside ASCII.
const std::vector<std::string> kWords{
    "fattura", "pagamento", "cliente", "scadenza", "bonifico", "riunione", "progetto", "consegna",
    "caff\u00e8", "citt\u00e0", "perch\u00e9", "qualit\u00e0", "latte", "pane", "burro", "spesa",
    "mercato", "treno", "viaggio", "albergo", "\u00fcber", "stra\u00dfe", "na\u00efve", "r\u00e9sum\u00e9",
    "budget", "report", "meeting", "deadline", "invoice", "garden", "ricetta", "forno",
};

// Notes of four categories, each preferring its own slice of the words.
std::vector<Note> generated_notes(std::mt19937& random) {
  // Two labels differ in case alone and own different slices, so a model that merged them would
  // give other shares.
  const std::vector<std::string> labels{"Casa", "casa", "lavoro", "viaggi \u2708"};
  std::vector<Note> notes;
  for (int n = 0; n < 240; ++n) {
    const std::size_t category = random() % labels.size();
    // Category 2, for example, draws mostly from indices 16 to 23, "mercato" to "résumé". The
    // draws from the whole list make the categories overlap, which keeps the shares from being
    // trivial.
    auto word = [&] {
      // Three in four words from the category's slice of eight.
      const std::size_t slice = random() % 4 == 0 ? random() % kWords.size() : category * 8 + random() % 8;
      const std::string& w = kWords[slice];
      // Now and then a stop word in front, in capitals.
      return random() % 3 == 0 ? "IL " + w : w;
    };
    Note note;
    note.label = labels[category];
    note.title = word();
    // The length is drawn once, in the loop's initializer, and gives 3 to 14 words.
    for (int i = 0, length = 3 + static_cast<int>(random() % 12); i < length; ++i) {
      note.body += word() + (random() % 5 == 0 ? ". " : " ");
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

// Trains our classifier on the notes and records its shares for 60 random queries. The training
// documents and the queries go out as tokens from tokenize_text, so the other side needs no
// tokenizer of its own.
nlohmann::json classifier_case(std::mt19937& random) {
  const auto notes = generated_notes(random);
  auto payload = train_classifier(notes);
  EXPECT_THAT(payload, Succeeds());
  nlohmann::json documents = nlohmann::json::array();
  for (const auto& note : notes) {
    // The space keeps the last title word and the first body word from running together into one
    // token.
    const auto tokens = tokenize_text(note.title + " " + note.body);
    if (!tokens.empty()) documents.push_back({note.label, tokens});
  }
  nlohmann::json queries = nlohmann::json::array();
  for (int q = 0; q < 60; ++q) {
    std::string text;
    for (int i = 0, length = 1 + static_cast<int>(random() % 10); i < length; ++i) {
      // The first word is followed by "sconosciuta", which is not in kWords, so every query holds
      // at least one token that training never saw.
      text += kWords[random() % kWords.size()] + (i % 2 == 0 ? " sconosciuta " : " ");
    }
    auto reply = predict_classifier(*payload, text);
    EXPECT_THAT(reply, Succeeds());
    nlohmann::json shares = nlohmann::json::object();
    // Keyed by label, the shares can be compared whatever order the scores come in.
    for (const auto& score : (*reply)["scores"]) shares[score["label"].get<std::string>()] = score["score"];
    queries.push_back({{"tokens", tokenize_text(text)}, {"shares", shares}});
  }
  return {{"documents", documents}, {"queries", queries}};
}

// Builds rows from a known linear rule with noise and writes the same numbers twice: as CSV text
// for our training and as a JSON table for the script.
nlohmann::json regression_case(std::mt19937& random, int width, int rows) {
  std::uniform_real_distribution<double> value(-50.0, 250.0);
  std::normal_distribution<double> noise(0.0, 3.0);
  std::vector<double> weights;
  // This gives weights from -2.5 to 12.5.
  for (int i = 0; i < width; ++i) weights.push_back(value(random) / 20);
  std::string csv;
  nlohmann::json features = nlohmann::json::array();
  for (int i = 0; i < width; ++i) {
    features.push_back(fmt::format("f{}", i));
    csv += fmt::format("f{},", i);
  }
  csv += "y\n";
  nlohmann::json table = nlohmann::json::array();
  for (int r = 0; r < rows; ++r) {
    nlohmann::json row = nlohmann::json::array();
    double y = 7.5 + noise(random);
    for (int i = 0; i < width; ++i) {
      const double v = value(random);
      y += weights[i] * v;
      row.push_back(v);
      csv += fmt::format("{},", v);  // shortest round-trip text
    }
    row.push_back(y);
    csv += fmt::format("{}\n", y);
    table.push_back(row);
  }
  auto trained = train_regression(nlohmann::json{{"features", features}, {"target", "y"}, {"csv", csv}});
  EXPECT_THAT(trained, Succeeds());
  // The metric says how many rows the model was fitted on. Taking that many from the top of the
  // table relies on the training rows being the first ones of the CSV; with another split the two
  // fits would see different data.
  const std::size_t training = (*trained)["metrics"]["training_rows"];
  nlohmann::json training_rows = nlohmann::json::array();
  for (std::size_t r = 0; r < training; ++r) training_rows.push_back(table[r]);
  return {{"rows", training_rows},
          {"means", (*trained)["means"]},
          {"scales", (*trained)["scales"]},
          {"coefficients", (*trained)["coefficients"]}};
}

// Returns what the command prints on standard output. If the pipe can't be opened the result is
// empty, which the caller then rejects as no JSON object.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return output;
}

TEST(SklearnCrossCheck, ClassifierSharesAndRidgeCoefficients) {
  const char* source = std::getenv("TESMORA_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "ctest sets TESMORA_SOURCE_DIR";
  // The fixed seed repeats the same engine sequence on each run. The cases share the engine by
  // reference, so an extra draw in one changes the data of those after it.
  std::mt19937 random(20261216);
  nlohmann::json input{{"classifier", classifier_case(random)}, {"regressions", nlohmann::json::array()}};
  for (const auto& [width, rows] : {std::pair{1, 40}, {5, 300}, {12, 600}}) {
    input["regressions"].push_back(regression_case(random, width, rows));
  }
  // The helpers return values, so they can't use the ASSERT_ macros, and their EXPECT_ failures
  // don't stop them. This check ends the test before Python runs on such results.
  ASSERT_FALSE(::testing::Test::HasFailure());

  tesmora::testing::TempDir dir;
  tesmora::testing::write_file(dir / "input.json", input.dump());
  const std::string output = run(fmt::format("{} {}/native-core/tests/ml/sklearn_crosscheck.py {}", kPython, source,
                                             (dir / "input.json").string()));
  // With exceptions off, text that is no JSON gives a discarded value, and the next check prints
  // the raw output.
  const nlohmann::json report = nlohmann::json::parse(output, nullptr, false);
  ASSERT_TRUE(report.is_object()) << output;
  std::printf("scikit-learn differences: %s\n", report.dump().c_str());
  // The two counts show that the script compared everything; a difference of 0 over no queries
  // would prove nothing.
  EXPECT_EQ(report["queries"], 60);
  EXPECT_EQ(report["regressions"], 3);
  EXPECT_LE(report["share_difference"].get<double>(), 1e-12);
  // Solving for coefficients gathers more rounding than the other two figures, so this bound is a
  // thousand times wider.
  EXPECT_LE(report["coefficient_difference"].get<double>(), 1e-9);
  EXPECT_LE(report["moment_difference"].get<double>(), 1e-12);
}

}  // namespace
}  // namespace tesmora::workspace::ml
