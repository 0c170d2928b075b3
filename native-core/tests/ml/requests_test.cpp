/*
 * Runs the request functions against a test store: analysing a text, training a classifier from
 * labelled notes, training a regression from CSV, and using the stored models by id. A training
 * request saves a model and returns its record; the id in that record goes into a later classify
 * or predict request, which loads the model within the given space. The fixture therefore provides
 * a second space, whose notes and requests must stay separate from those of "personal". Several
 * tests count the rows of the models table to see what was stored.
 */
#include "workspace/ml/requests.hpp"

#include <string>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "workspace/ml/model_store.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace::ml {
namespace {

using testing::insert_note;
using testing::scalar;

// Adds a space "Lavoro" to the store of the base fixture. The base SetUp has to run first, since
// create_space works on store(); the new space's id is kept for the tests of separation between
// spaces.
class LocalStatisticsRequests : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto other = create_space(store(), "Lavoro");
    ASSERT_THAT(other, Succeeds());
    other_space_ = (*other)["id"];
  }
  std::string other_space_;
};

std::string line_request_csv() {
  // y = 2x + 1 over ten rows: eight train the model and two test it, so x = 9 is the first
  // compared row.
  std::string csv = "x,y\n";
  for (int x = 1; x <= 10; ++x) csv += fmt::format("{},{}\n", x, 2 * x + 1);
  return csv;
}

TEST_F(LocalStatisticsRequests, AnalyseReadsTheText) {
  // The two spellings differ only in case and count as one keyword, reported in lower case.
  EXPECT_EQ(analyse_request(nlohmann::json{{"text", "Fattura FATTURA"}})["keywords"],
            (nlohmann::json{{{"count", 2}, {"word", "fattura"}}}));
  // A missing or non-text "text" is the empty text.
  for (const nlohmann::json& data : {nlohmann::json::object(), nlohmann::json{{"text", 5}}, nlohmann::json::array()}) {
    SCOPED_TRACE(data.dump());
    EXPECT_EQ(analyse_request(data)["words"], 0);
  }
}

TEST_F(LocalStatisticsRequests, TrainAndClassify) {
  insert_note(store(), "n1", "personal", "latte", "pane burro", "2026-01-01T00:00:00.000Z", "spesa");
  insert_note(store(), "n2", "personal", "riunione", "progetto", "2026-01-01T00:00:01.000Z", "lavoro");
  // Archived notes, unlabelled notes and notes of other spaces never count.
  insert_note(store(), "n3", "personal", "pane", "pane pane", "2026-01-01T00:00:02.000Z", "archivio", 1);
  insert_note(store(), "n4", "personal", "pane", "senza etichetta", "2026-01-01T00:00:03.000Z");
  insert_note(store(), "n5", other_space_, "pane", "altrove", "2026-01-01T00:00:04.000Z", "altro");

  auto record = train_classifier_request(store(), "personal", nlohmann::json{{"name", "Categorie"}});
  ASSERT_THAT(record, Succeeds());
  EXPECT_EQ((*record)["name"], "Categorie");
  EXPECT_EQ((*record)["kind"], "naive_bayes");
  // The archived note and the one in the other space carry labels of their own, so including
  // either would add a third key here.
  EXPECT_EQ((*record)["payload"]["documents"], (nlohmann::json{{"lavoro", 1}, {"spesa", 1}}));
  const std::string id = (*record)["id"];

  auto reply = classify_request(store(), "personal", nlohmann::json{{"model_id", id}, {"text", "pane latte"}});
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["prediction"], "spesa");
  // "spesa" has 3 words, "lavoro" 2, and the vocabulary holds 5. With one added to each count,
  // "pane latte" scores (2/8)² = 1/16 against (1/7)² = 1/49; the labels have one note each, so the
  // share is 49/65 = 98/130.
  EXPECT_NEAR((*reply)["scores"][0]["score"].get<double>(), 98.0 / 130.0, 1e-15);

  // Same name again: a second record. A missing name is the empty name.
  auto again = train_classifier_request(store(), "personal", nlohmann::json{{"name", "Categorie"}});
  ASSERT_THAT(again, Succeeds());
  EXPECT_NE((*again)["id"], id);
  auto unnamed = train_classifier_request(store(), "personal", nlohmann::json::object());
  ASSERT_THAT(unnamed, Succeeds());
  EXPECT_EQ((*unnamed)["name"], "");
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM models"), 3);

  // From another space the id gives the same error as a request without an id, so the reply
  // doesn't reveal that the model exists.
  EXPECT_THAT(classify_request(store(), other_space_, nlohmann::json{{"model_id", id}, {"text", "pane"}}),
              FailsWith("invalid_model"));
  EXPECT_THAT(classify_request(store(), "personal", nlohmann::json{{"text", "pane"}}), FailsWith("invalid_model"));
}

TEST_F(LocalStatisticsRequests, FailedTrainingStoresNothing) {
  insert_note(store(), "n1", "personal", "latte", "pane", "2026-01-01T00:00:00.000Z", "spesa");
  // This second label lies in the other space and leaves "personal" with one. If notes were not
  // filtered by space, the training would have two labels and could succeed.
  insert_note(store(), "n2", other_space_, "riunione", "progetto", "2026-01-01T00:00:00.000Z", "lavoro");
  EXPECT_THAT(train_classifier_request(store(), "personal", nlohmann::json{{"name", "x"}}), FailsWith("invalid_training"));
  EXPECT_THAT(regression_request(store(), "personal", nlohmann::json{{"features", {"x"}}, {"target", "y"}, {"csv", "x,y\n"}}),
              FailsWith("invalid_training"));
  // Neither failed request left a record, so a model must be saved only after its training has
  // succeeded.
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM models"), 0);
}

TEST_F(LocalStatisticsRequests, RegressionAndPredict) {
  const nlohmann::json data{{"features", {"x"}}, {"target", "y"}, {"csv", line_request_csv()}, {"name", "Retta"}};
  auto record = regression_request(store(), "personal", data);
  ASSERT_THAT(record, Succeeds());
  EXPECT_EQ((*record)["kind"], "ridge_regression");
  EXPECT_EQ((*record)["name"], "Retta");
  EXPECT_EQ((*record)["payload"]["metrics"]["training_rows"], 8);
  const std::string id = (*record)["id"];

  auto listed = get_model(store(), "personal", id);
  ASSERT_THAT(listed, Succeeds());
  // The returned record equals the stored one as a whole, payload included, so a caller needn't
  // load it again.
  EXPECT_EQ(*listed, *record);

  auto reply = predict_request(store(), "personal", nlohmann::json{{"model_id", id}, {"values", {{"x", "9"}}}});
  ASSERT_THAT(reply, Succeeds());
  // The value is sent as the text "9" and must give exactly the evaluation's number for x = 9,
  // which also shows that storing the model loses no precision.
  EXPECT_EQ((*reply)["prediction"], (*record)["payload"]["comparison"][0]["predicted"]);
  // A table written with commas between fields has no decimal comma.
  EXPECT_THAT(predict_request(store(), "personal", nlohmann::json{{"model_id", id}, {"values", {{"x", "9,5"}}}}),
              FailsWith("invalid_numbers"));

  // Missing values are reported as bad numbers, since the model itself was found.
  EXPECT_THAT(predict_request(store(), "personal", nlohmann::json{{"model_id", id}}), FailsWith("invalid_numbers"));
  EXPECT_THAT(predict_request(store(), other_space_, nlohmann::json{{"model_id", id}, {"values", {{"x", 1}}}}),
              FailsWith("invalid_model"));

  // A model of the other kind reads as invalid data, not as a missing model.
  insert_note(store(), "n1", "personal", "latte", "pane", "2026-01-01T00:00:00.000Z", "spesa");
  // A second label is needed for the classifier training below to be accepted.
  insert_note(store(), "n2", "personal", "riunione", "progetto", "2026-01-01T00:00:00.000Z", "lavoro");
  auto classifier = train_classifier_request(store(), "personal", nlohmann::json::object());
  ASSERT_THAT(classifier, Succeeds());
  EXPECT_THAT(predict_request(store(), "personal", nlohmann::json{{"model_id", (*classifier)["id"]}, {"values", {{"x", 1}}}}),
              FailsWith("invalid_data"));
  EXPECT_THAT(classify_request(store(), "personal", nlohmann::json{{"model_id", id}, {"text", "pane"}}),
              FailsWith("invalid_data"));
}

// A Czech export: ";" between fields, commas inside the header names and
// decimal commas in the cells. The stored model predicts from "45,5" what it
// predicts from "45.5".
TEST_F(LocalStatisticsRequests, RegressionFromACzechExportPredictsFromDecimalCommas) {
  std::string csv = "plocha, m2;cena, K\u010d\n";
  // r = 1 writes "35,5;710005": the price is 20000 × 35.5 plus 5r², a small curve that keeps the
  // rows off an exact line.
  for (int r = 1; r <= 10; ++r) csv += fmt::format("{},5;{}\n", 30 + 5 * r, 20000 * (30 + 5 * r) + 10000 + 5 * r * r);
  const nlohmann::json data{{"features", {"plocha, m2"}}, {"target", "cena, K\u010d"}, {"csv", csv}, {"name", "Byty"}};
  auto record = regression_request(store(), "personal", data);
  ASSERT_THAT(record, Succeeds());
  // The name comes back whole, so its inner comma wasn't taken for a separator.
  EXPECT_EQ((*record)["payload"]["features"], nlohmann::json{"plocha, m2"});
  const std::string id = (*record)["id"];
  std::vector<nlohmann::json> predictions;
  for (const nlohmann::json& value : {nlohmann::json("45,5"), nlohmann::json("45.5"), nlohmann::json(45.5)}) {
    SCOPED_TRACE(value.dump());
    auto reply =
        predict_request(store(), "personal", nlohmann::json{{"model_id", id}, {"values", {{"plocha, m2", value}}}});
    ASSERT_THAT(reply, Succeeds());
    predictions.push_back((*reply)["prediction"]);
  }
  // Equality is exact: the three spellings must become the same double before the model is
  // applied.
  EXPECT_EQ(predictions[0], predictions[1]);
  EXPECT_EQ(predictions[0], predictions[2]);
}

}  // namespace
}  // namespace tesmora::workspace::ml
