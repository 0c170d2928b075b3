/*
 * Trains a naive Bayes classifier on labelled notes and checks the predictions made from it. The
 * JSON that train_classifier returns is what predict_classifier takes in, so the tests damage
 * copies of it to see bad data refused. Expected scores are worked out by hand: a word's share in
 * a category is (count + 1) / (category tokens + distinct known words), and the product of these
 * is multiplied by the category's share of the notes.
 */
#include "workspace/ml/classifier.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"
#include "support/matchers.hpp"
#include "workspace/store/note.hpp"

namespace tesmora::workspace::ml {
namespace {

Note note(std::string label, std::string title, std::string body) {
  Note n;
  n.title = std::move(title);
  n.body = std::move(body);
  n.label = std::move(label);
  return n;
}

// The two notes of the worked example.
std::vector<Note> shopping_and_work() {
  // The payload and the shares expected below depend on these exact words: five distinct ones, two
  // tokens for lavoro and three for spesa.
  return {note("spesa", "latte", "pane burro"), note("lavoro", "riunione", "progetto")};
}

TEST(TrainClassifier, WorkedExamplePayload) {
  auto trained = train_classifier(shopping_and_work());
  ASSERT_THAT(trained, Succeeds());
  EXPECT_EQ(tesmora::json::to_compact_json(*trained),
            "{\"counts\":{\"lavoro\":{\"progetto\":1,\"riunione\":1},\"spesa\":{\"burro\":1,\"latte\":1,\"pane\":1}},"
            "\"documents\":{\"lavoro\":1,\"spesa\":1},\"kind\":\"naive_bayes\",\"totals\":{\"lavoro\":2,\"spesa\":3},"
            "\"vocabulary\":[\"burro\",\"latte\",\"pane\",\"progetto\",\"riunione\"]}");
}

TEST(PredictClassifier, WorkedExampleShares) {
  auto trained = train_classifier(shopping_and_work());
  ASSERT_THAT(trained, Succeeds());
  auto reply = predict_classifier(*trained, "pane latte");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["method"], "Naive Bayes \u00b7 punteggi non validati");
  EXPECT_EQ((*reply)["prediction"], "spesa");
  // Each query word occurs once in spesa, (1 + 1) / (3 + 5) = 2/8, and not in lavoro, (0 + 1) / (2
  // + 5) = 1/7. The priors are equal, so the weights 1/16 and 1/49 stand as 49 to 16.
  const nlohmann::json& scores = (*reply)["scores"];
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0]["label"], "spesa");
  EXPECT_EQ(scores[1]["label"], "lavoro");
  // spesa: 2 ln(2/8) + ln(1/2), lavoro: 2 ln(1/7) + ln(1/2): shares 98/130, 32/130.
  EXPECT_NEAR(scores[0]["score"].get<double>(), 98.0 / 130.0, 1e-15);
  EXPECT_NEAR(scores[1]["score"].get<double>(), 32.0 / 130.0, 1e-15);
}

TEST(TrainClassifier, WhichNotesCount) {
  // Unlabelled notes and notes without tokens count nowhere; labels are
  // taken exactly (case and spaces make other categories); title and body
  // are joined by a space, so "fine" and "anno" stay two tokens.
  const std::vector<Note> notes{
      note("", "ignorata", "senza categoria"),
      note("vuota", "il la", "e 12 3 x"),
      note("Casa", "fine", "anno"),
      note("casa", "mutuo", "rata"),
      note(" casa", "mutuo", "banca"),
  };
  auto trained = train_classifier(notes);
  ASSERT_THAT(trained, Succeeds());
  // vuota is missing altogether, since its note yields no token. Braces holding pairs that start
  // with a string make a JSON object, while the plain strings of the vocabulary check make an
  // array.
  EXPECT_EQ((*trained)["documents"], (nlohmann::json{{" casa", 1}, {"Casa", 1}, {"casa", 1}}));
  EXPECT_EQ((*trained)["counts"]["Casa"], (nlohmann::json{{"anno", 1}, {"fine", 1}}));
  EXPECT_EQ((*trained)["vocabulary"], (nlohmann::json{"anno", "banca", "fine", "mutuo", "rata"}));

  struct Case {
    const char* what;
    std::vector<Note> notes;
  };
  // Every row leaves fewer than two categories with at least one token, so they all share one
  // error and one message.
  const std::vector<Case> refused{
      {"no notes", {}},
      {"one label", {note("a", "uno", "due"), note("a", "tre", "quattro")}},
      {"second category without tokens", {note("a", "uno", "due"), note("b", "il", "12")}},
      {"second note unlabelled", {note("a", "uno", "due"), note("", "tre", "quattro")}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto result = train_classifier(c.notes);
    ASSERT_THAT(result, FailsWith("invalid_training"));
    EXPECT_EQ(result.error().message, "Assegna una categoria ad almeno due note con categorie diverse.");
  }
}

TEST(PredictClassifier, CountsKnownTokensPerOccurrence) {
  auto trained = train_classifier({note("a", "mela", "pera"), note("b", "pera", "uva uva")});
  ASSERT_THAT(trained, Succeeds());
  // V = 3; a: T 2, b: T 3. "uva uva mela sconosciuta": two uva, one mela.
  auto reply = predict_classifier(*trained, "uva uva mela sconosciuta");
  ASSERT_THAT(reply, Succeeds());
  // a never saw uva, 1 / (2 + 3) twice, and saw mela once, 2 / 5. b saw uva twice, 3 / 6 twice,
  // and never mela, 1 / 6. The unknown word adds no factor; the last term is the prior, one note
  // in two.
  const double a = 2 * std::log(1.0 / 5) + std::log(2.0 / 5) + std::log(0.5);
  const double b = 2 * std::log(3.0 / 6) + std::log(1.0 / 6) + std::log(0.5);
  EXPECT_EQ((*reply)["prediction"], "b");
  EXPECT_NEAR((*reply)["scores"][0]["score"].get<double>(), 1 / (1 + std::exp(a - b)), 1e-15);

  // Equal scores keep the byte order of the categories.
  auto tied = train_classifier({note("zeta", "rosso", ""), note("alfa", "verde", "")});
  ASSERT_THAT(tied, Succeeds());
  auto tie = predict_classifier(*tied, "rosso verde");
  ASSERT_THAT(tie, Succeeds());
  EXPECT_EQ((*tie)["prediction"], "alfa");
  EXPECT_EQ((*tie)["scores"][0]["score"], 0.5);
}

TEST(PredictClassifier, Refusals) {
  auto trained = train_classifier(shopping_and_work());
  ASSERT_THAT(trained, Succeeds());
  for (const char* text : {"", "parole nuove", "il la 12"}) {
    SCOPED_TRACE(text);
    auto result = predict_classifier(*trained, text);
    ASSERT_THAT(result, FailsWith("unknown_words"));
    EXPECT_EQ(result.error().message, "Nessuna parola conosciuta: aggiungi esempi pertinenti.");
  }

  nlohmann::json missing_totals = *trained;
  missing_totals["totals"].erase("spesa");
  nlohmann::json no_documents = *trained;
  no_documents["documents"] = {{"spesa", 0}, {"lavoro", 0}};
  nlohmann::json fractional = *trained;
  // Equal to 1 in value but stored as a float, which is refused as a document count.
  fractional["documents"]["spesa"] = 1.0;
  const nlohmann::json payloads[] = {
      nlohmann::json{{"coefficients", {1.0}}, {"features", nlohmann::json::array()}, {"kind", "ridge_regression"}},
      nlohmann::json(nullptr),
      missing_totals,
      no_documents,
      fractional,
  };
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    // pane is a word the trained payload knows, so the refusal has to come from the payload and
    // not from unknown_words.
    auto result = predict_classifier(payload, "pane");
    ASSERT_THAT(result, FailsWith("invalid_data"));
    EXPECT_EQ(result.error().message, "Dati locali non validi. Gli originali sono conservati.");
  }
}

}  // namespace
}  // namespace tesmora::workspace::ml
