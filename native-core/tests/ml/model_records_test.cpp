/*
 * Checks how the two model records, Classifier and Regression, and a plain number vector are read
 * from JSON, and how the records are written back. A reader returns either the record or an error,
 * so the tests parse a literal text, check has_value() and only then look at fields. Written
 * records are compared as compact text, which pins key order and number format as well as values.
 * regression_is_consistent is tested apart from the reader because it compares list lengths, which
 * a correctly typed record can still get wrong.
 */
#include "workspace/ml/model_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"

namespace tesmora::workspace::ml {
namespace {

// A good classifier for the first test and, further down, a refused input for the regression
// reader. Its "kind" key is not a field of the record, and the classifier reader has to pass over
// it.
const char* const kClassifier =
    R"({"counts":{"a":{"x":2}},"totals":{"a":2},"documents":{"a":1},"vocabulary":["x"],"kind":"naive_bayes"})";

TEST(ClassifierFromJson, ReadsStrictCounts) {
  auto read = classifier_from_json(nlohmann::json::parse(kClassifier));
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ(read->counts.at("a").at("x"), 2u);

  // As an array of the four fields in order; a repeated word counts once.
  auto array = classifier_from_json(nlohmann::json::parse(R"([{"a":{"x":2}},{"a":2},{"a":1},["x","x"]])"));
  ASSERT_TRUE(array.has_value()) << array.error().reason;
  EXPECT_EQ(array->vocabulary.size(), 1u);

  struct Case {
    const char* what;
    const char* text;
  };
  // The first rows spoil one field of a good classifier. 2.0 and 1e0 are whole in value, but
  // nlohmann parses them as floats, and a count must be written as an integer. The array rows sit
  // on both sides of the accepted length of four.
  const Case refused[] = {
      {"count as 2.0", R"({"counts":{"a":{"x":2.0}},"totals":{"a":2},"documents":{"a":1},"vocabulary":["x"]})"},
      {"count as -1", R"({"counts":{"a":{"x":-1}},"totals":{"a":2},"documents":{"a":1},"vocabulary":["x"]})"},
      {"count as 1e0", R"({"counts":{"a":{"x":1e0}},"totals":{"a":2},"documents":{"a":1},"vocabulary":["x"]})"},
      {"total as text", R"({"counts":{"a":{"x":2}},"totals":{"a":"2"},"documents":{"a":1},"vocabulary":["x"]})"},
      {"missing vocabulary", R"({"counts":{"a":{"x":2}},"totals":{"a":2},"documents":{"a":1}})"},
      {"vocabulary not texts", R"({"counts":{},"totals":{},"documents":{},"vocabulary":[1]})"},
      {"counts not maps", R"({"counts":{"a":[1]},"totals":{},"documents":{},"vocabulary":[]})"},
      {"array of three", R"([{},{},{}])"},
      {"array of five", R"([{},{},{},[],1])"},
      {"text", R"("classifier")"},
      {"regression", R"({"features":["x"],"target":"y","means":[1],"scales":[1],"coefficients":[0,1]})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(classifier_from_json(nlohmann::json::parse(c.text)).has_value());
  }
}

TEST(RegressionFromJson, ReadsNumbersAsFloats) {
  // 3 and -1 are JSON integers and still read as doubles, unlike counts, where the written type
  // decides. The keys kind, metrics and comparison are skipped.
  auto read = regression_from_json(nlohmann::json::parse(
      R"({"features":["x"],"target":"y","means":[3],"scales":[0.5],"coefficients":[-1,2e0],"kind":"ridge_regression","metrics":{},"comparison":[]})"));
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ(read->means, std::vector<double>{3.0});
  EXPECT_EQ(read->coefficients, (std::vector<double>{-1.0, 2.0}));
  EXPECT_TRUE(regression_is_consistent(*read));

  auto array = regression_from_json(nlohmann::json::parse(R"([["x"],"y",[1],[1],[0,1]])"));
  ASSERT_TRUE(array.has_value()) << array.error().reason;

  // null, a text or a bare number is not turned into a list of numbers, a missing target gets no
  // default, and the array form needs its five fields.
  const char* const refused[] = {
      R"({"features":["x"],"target":"y","means":[null],"scales":[1],"coefficients":[0,1]})",
      R"({"features":["x"],"target":"y","means":["1"],"scales":[1],"coefficients":[0,1]})",
      R"({"features":["x"],"target":"y","means":1,"scales":[1],"coefficients":[0,1]})",
      R"({"features":[1],"target":"y","means":[1],"scales":[1],"coefficients":[0,1]})",
      R"({"features":["x"],"target":null,"means":[1],"scales":[1],"coefficients":[0,1]})",
      R"({"features":["x"],"means":[1],"scales":[1],"coefficients":[0,1]})",
      R"([["x"],"y",[1],[1]])",
      kClassifier,
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(regression_from_json(nlohmann::json::parse(text)).has_value());
  }
}

TEST(RegressionConsistency, ListLengthsAgainstFeatures) {
  // Two features need two means, two scales and three coefficients, one more for the intercept.
  // Each copy below loses one last element, so that a single length is wrong at a time.
  const Regression good{{"a", "b"}, "y", {1, 2}, {1, 1}, {0, 1, 2}};
  EXPECT_TRUE(regression_is_consistent(good));
  Regression short_coefficients = good;
  short_coefficients.coefficients.pop_back();
  Regression short_means = good;
  short_means.means.pop_back();
  Regression short_scales = good;
  short_scales.scales.pop_back();
  for (const auto& r : {short_coefficients, short_means, short_scales}) EXPECT_FALSE(regression_is_consistent(r));
}

TEST(RecordsToJson, WrittenForms) {
  // A whole float keeps ".0"; the payload text starts with its first key.
  const std::string regression = tesmora::json::to_compact_json(regression_to_json({{"x"}, "y", {2.0}, {0.5}, {10.0, 1e-7}}));
  EXPECT_EQ(regression, R"({"coefficients":[10.0,1e-07],"features":["x"],"means":[2.0],"scales":[0.5],"target":"y"})");

  Classifier classifier;
  // Labels and vocabulary go in with b and z first, while the expected text has a and y first: the
  // output must not depend on insertion order.
  classifier.counts["b"]["z"] = 3;
  classifier.counts["a"]["y"] = 1;
  classifier.totals = {{"b", 3}, {"a", 1}};
  classifier.documents = {{"b", 1}, {"a", 1}};
  classifier.vocabulary = {"z", "y"};
  const nlohmann::json value = classifier_to_json(classifier);
  EXPECT_EQ(tesmora::json::to_compact_json(value),
            R"({"counts":{"a":{"y":1},"b":{"z":3}},"documents":{"a":1,"b":1},"totals":{"a":1,"b":3},"vocabulary":["y","z"]})");
  // Read back, it is the same classifier.
  auto back = classifier_from_json(value);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->counts, classifier.counts);
  EXPECT_EQ(back->vocabulary, classifier.vocabulary);
}

TEST(MlVectorFromJson, NumbersOnly) {
  auto vector = ml_vector_from_json(nlohmann::json::parse("[1, -2.5, 3e2, 0]"));
  ASSERT_TRUE(vector.has_value());
  EXPECT_EQ(*vector, (std::vector<double>{1.0, -2.5, 300.0, 0.0}));
  EXPECT_TRUE(ml_vector_from_json(nlohmann::json::array()).has_value());
  // true and the text "1" are not converted to 1, and one bad element refuses the whole array.
  // Empty input, as above, is a valid vector.
  for (const char* text : {"[1, null]", "[\"1\"]", "{}", "1", "[[1]]", "[true]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ml_vector_from_json(nlohmann::json::parse(text)).has_value());
  }
}

}  // namespace
}  // namespace tesmora::workspace::ml
