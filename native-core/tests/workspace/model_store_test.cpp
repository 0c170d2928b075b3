/*
 * Checks how trained models are saved, listed, summed up and loaded through the workspace store.
 * Two fixed payloads, a classifier and a regression, go in through save_model and come back
 * through get_model, list_models, list_model_summaries and load_classifier. Some tests write to
 * the models table with plain SQL, to add rows save_model did not make or to break a stored
 * payload. Breaking a payload after its first use shows which functions read the database again
 * and which answer from memory.
 */
#include "workspace/ml/model_store.hpp"

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/ml/model_records.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using testing::StoreTest;

// The payload text stored for model `id`.
std::string stored_payload(WorkspaceStore& store, const std::string& id) {
  // The lock is held until the text has been copied out of the row. Callers pass the id of a model
  // they have just saved, so the row is there.
  auto lock = store.lock();
  auto row = sqlite::query_row(lock->connection(), "SELECT payload FROM models WHERE id=?", id);
  return (*row)->text(0).value();
}

// The keys are deliberately out of alphabetical order here. nlohmann::json keeps object keys
// sorted, so the stored text must come out in another order than this one.
const nlohmann::json kClassifier = nlohmann::json::parse(
    R"({"vocabulary":["x"],"totals":{"a":1},"kind":"naive_bayes","documents":{"a":1},"counts":{"a":{"x":1}}})");
// Whole-number floats and a null metric are included to show that 1.0 is not stored as 1 and that
// null survives.
const nlohmann::json kRegression = nlohmann::json::parse(
    R"({"target":"y","scales":[1.0],"metrics":{"r2":null,"mae":0.5},"means":[2.0],"kind":"ridge_regression","features":["x"],"comparison":[{"predicted":1.0,"actual":2.0}],"coefficients":[1.0,2.0]})");

using ModelStoreTest = StoreTest;

TEST_F(ModelStoreTest, SaveAnswersTheRecordAndStoresCompactText) {
  auto saved = save_model(store(), "personal", "Spese", kClassifier);
  ASSERT_THAT(saved, Succeeds());
  const nlohmann::json& record = *saved;
  EXPECT_EQ(record["id"].get<std::string>().size(), 64u);
  EXPECT_EQ(record["space_id"], "personal");
  EXPECT_EQ(record["name"], "Spese");
  EXPECT_EQ(record["kind"], "naive_bayes");
  EXPECT_EQ(record["payload"], kClassifier);
  // A timestamp with milliseconds and a final Z has 24 characters: 10 for the date, 1 for the T,
  // 12 for the time and 1 for the Z.
  EXPECT_EQ(record["created_at"].get<std::string>().size(), 24u);
  // The first 14 characters are the brace, the quoted key of 12 and the colon. created_at comes
  // first because the record's keys are sorted too.
  EXPECT_EQ(record.dump().substr(0, 14), "{\"created_at\":");

  // Reads the column itself, since comparing parsed JSON would hide key order and spacing.
  EXPECT_EQ(stored_payload(store(), record["id"]),
            R"({"counts":{"a":{"x":1}},"documents":{"a":1},"kind":"naive_bayes","totals":{"a":1},"vocabulary":["x"]})");
  // An empty name is accepted and does not stand in the way of saving.
  auto regression = save_model(store(), "personal", "", kRegression);
  ASSERT_THAT(regression, Succeeds());
  EXPECT_EQ(stored_payload(store(), (*regression)["id"]),
            R"({"coefficients":[1.0,2.0],"comparison":[{"actual":2.0,"predicted":1.0}],"features":["x"],)"
            R"("kind":"ridge_regression","means":[2.0],"metrics":{"mae":0.5,"r2":null},"scales":[1.0],"target":"y"})");
}

// The limit is 100 Unicode characters, not bytes, and a longer name is shortened rather than
// refused.
TEST_F(ModelStoreTest, NamesAreCutByCharacters) {
  struct Case {
    std::string name;
    std::string stored;
  };
  std::string accented;
  // Each character takes two bytes in UTF-8, so the 101 characters are 202 bytes and the cut must
  // leave 200.
  for (int i = 0; i < 101; ++i) accented += "\u00e8";
  // In the emoji case 99 letters and two emoji make 101 characters, so one emoji stays whole.
  // Counting bytes or UTF-16 units would put the cut inside or before it.
  const Case cases[] = {
      {std::string(101, 'n'), std::string(100, 'n')},
      {std::string(150, 'n'), std::string(100, 'n')},
      {accented, accented.substr(0, 200)},  // 100 characters of 2 bytes
      {std::string(99, 'n') + "\U0001F600\U0001F600", std::string(99, 'n') + "\U0001F600"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_model(store(), "personal", c.name, kClassifier);
    ASSERT_THAT(saved, Succeeds());
    EXPECT_EQ((*saved)["name"], c.stored);
    // Read back as well, so that the shortened name is known to be stored and not just returned.
    auto found = get_model(store(), "personal", (*saved)["id"].get<std::string>());
    ASSERT_THAT(found, Succeeds());
    EXPECT_EQ((*found)["name"], c.stored);
  }
}

TEST_F(ModelStoreTest, SaveRefusals) {
  // The space is checked on its own and has its own error code, unlike the payloads below, which
  // fail in the database.
  EXPECT_THAT(save_model(store(), "missing", "m", kClassifier), FailsWith("invalid_space"));
  // No text "kind": the NOT NULL column refuses it.
  for (const nlohmann::json& payload : {nlohmann::json{{"counts", nlohmann::json::object()}}, nlohmann::json{{"kind", 3}}, nlohmann::json::array()}) {
    SCOPED_TRACE(payload.dump());
    auto result = save_model(store(), "personal", "m", payload);
    ASSERT_THAT(result, FailsWith("storage_error"));
    EXPECT_EQ(result.error().message, "Operazione sull\u2019archivio locale non riuscita.");
  }
  // None of the refused saves may leave a row behind.
  EXPECT_EQ(testing::scalar(store(), "SELECT COUNT(*) FROM models"), 0);
}

TEST_F(ModelStoreTest, ListsNewestFirstPerSpace) {
  auto other = create_space(store(), "Lavoro");
  ASSERT_THAT(other, Succeeds());
  const std::string other_id = (*other)["id"];
  // Saved in one millisecond or not, the later save lists first.
  std::vector<std::string> ids;
  for (const nlohmann::json* payload : {&kClassifier, &kRegression, &kClassifier}) {
    // All three share one name, and the first and third share a payload too, so neither can decide
    // the order.
    auto saved = save_model(store(), "personal", "stesso nome", *payload);
    ASSERT_THAT(saved, Succeeds());
    ids.push_back((*saved)["id"]);
  }
  // A model in a second space, which must not appear in the list for "personal".
  auto foreign = save_model(store(), other_id, "altro", kRegression);
  ASSERT_THAT(foreign, Succeeds());

  auto listed = list_models(store(), "personal");
  ASSERT_THAT(listed, Succeeds());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0]["id"], ids[2]);
  EXPECT_EQ((*listed)[1]["id"], ids[1]);
  EXPECT_EQ((*listed)[2]["id"], ids[0]);
  EXPECT_EQ((*listed)[1]["payload"], kRegression);
  // The payload comes back as a JSON object, not as the text held in the column.
  EXPECT_TRUE((*listed)[1]["payload"].is_object());
  EXPECT_EQ((*listed)[1]["kind"], "ridge_regression");
  // Equality is allowed because saves can fall in the same millisecond. The timestamps have a
  // fixed width, so comparing them as text compares them by time.
  EXPECT_GE((*listed)[0]["created_at"].get<std::string>(), (*listed)[2]["created_at"].get<std::string>());

  // Listing an unknown space gives an empty list, whereas saving into one is refused.
  auto unknown = list_models(store(), "nessuno");
  ASSERT_THAT(unknown, Succeeds());
  EXPECT_TRUE(unknown->empty());

  // A model of another space is not found.
  auto found = get_model(store(), "personal", (*foreign)["id"].get<std::string>());
  ASSERT_THAT(found, FailsWith("invalid_model"));
  EXPECT_EQ(found.error().message, "Modello non trovato nello spazio.");
  EXPECT_THAT(get_model(store(), other_id, (*foreign)["id"].get<std::string>()), Succeeds());
  EXPECT_THAT(get_model(store(), "personal", ""), FailsWith("invalid_model"));
}

TEST_F(ModelStoreTest, UnreadablePayloadFailsTheList) {
  ASSERT_THAT(save_model(store(), "personal", "buono", kClassifier), Succeeds());
  // The payload is JSON cut off after its first key. One such row fails the whole list, even
  // though the model saved before it reads well.
  testing::exec(store(),
                "INSERT INTO models VALUES('rotto','personal','x','naive_bayes','{\"counts\":','2026-01-01T00:00:00.000Z')");
  auto listed = list_models(store(), "personal");
  ASSERT_THAT(listed, FailsWith("invalid_data"));
  EXPECT_THAT(get_model(store(), "personal", "rotto"), FailsWith("invalid_data"));
}

// The state's list: summaries, each made once per model and database file,
// so a later list reads no payload at all.
TEST_F(ModelStoreTest, SummariesLeaveOutTheClassifiersWordsAndAreMadeOnce) {
  auto classifier = save_model(store(), "personal", "Spese", kClassifier);
  auto regression = save_model(store(), "personal", "Prezzi", kRegression);
  ASSERT_THAT(classifier, Succeeds());
  ASSERT_THAT(regression, Succeeds());
  // Stored by another program run: summed up at its first list.
  testing::exec(store(), "INSERT INTO models VALUES('older','personal','Vecchio','naive_bayes','" +
                             kClassifier.dump() + "','2000-01-01T00:00:00.000Z')");
  // The counts and the vocabulary are left out, as they hold the words; the totals and document
  // numbers per label remain.
  const nlohmann::json classifier_summary = {
      {"documents", {{"a", 1}}}, {"kind", "naive_bayes"}, {"totals", {{"a", 1}}}};

  auto listed = list_model_summaries(store(), "personal");
  ASSERT_THAT(listed, Succeeds());
  ASSERT_EQ(listed->size(), 3u);
  // The regression was saved later, so it lists first, and its summary keeps the whole payload.
  EXPECT_EQ((*listed)[0], (nlohmann::json{{"created_at", (*regression)["created_at"]}, {"id", (*regression)["id"]},
                                          {"kind", "ridge_regression"}, {"name", "Prezzi"},
                                          {"payload", kRegression}, {"space_id", "personal"}}));
  EXPECT_EQ((*listed)[1]["id"], (*classifier)["id"]);
  EXPECT_EQ((*listed)[1]["payload"], classifier_summary);
  EXPECT_EQ((*listed)[2]["id"], "older");
  EXPECT_EQ((*listed)[2]["payload"], classifier_summary);

  // Payloads that no longer read: the summaries are not made again.
  testing::exec(store(), "UPDATE models SET payload='{'");
  // Confirms that the payloads are really unreadable now, so the equal summaries below cannot have
  // come from them.
  ASSERT_THAT(list_models(store(), "personal"), FailsWith("invalid_data"));
  auto again = list_model_summaries(store(), "personal");
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(*again, *listed);

  // Another database file with a model of the same id has its own summary.
  tesmora::testing::TempDir other_dir;
  auto other = open_workspace_store(other_dir / "ws", std::nullopt);
  ASSERT_THAT(other, Succeeds());
  // Same id as the row in the first store but another kind: summaries kept by id alone would
  // return the classifier's here.
  testing::exec(**other, "INSERT INTO models VALUES('older','personal','Altro','ridge_regression','" +
                             kRegression.dump() + "','2000-01-01T00:00:00.000Z')");
  auto elsewhere = list_model_summaries(**other, "personal");
  ASSERT_THAT(elsewhere, Succeeds());
  ASSERT_EQ(elsewhere->size(), 1u);
  EXPECT_EQ((*elsewhere)[0]["payload"], kRegression);
  // A model not yet summed up does need its payload, so a broken one fails the list.
  testing::exec(**other, "INSERT INTO models VALUES('broken','personal','x','naive_bayes','{','2000-01-01T00:00:00.000Z')");
  EXPECT_THAT(list_model_summaries(**other, "personal"), FailsWith("invalid_data"));
}

// A classifier is read from its payload once; later classifications use the
// classifier kept in memory.
TEST_F(ModelStoreTest, AClassifierIsReadOnceAndKept) {
  auto classifier = save_model(store(), "personal", "Spese", kClassifier);
  auto regression = save_model(store(), "personal", "Prezzi", kRegression);
  ASSERT_THAT(classifier, Succeeds());
  ASSERT_THAT(regression, Succeeds());
  const std::string id = (*classifier)["id"];

  auto first = load_classifier(store(), "personal", id);
  ASSERT_THAT(first, Succeeds());
  EXPECT_EQ((*first)->vocabulary, (std::set<std::string>{"x"}));
  // From here on the stored payload cannot be parsed, so a second load can succeed only from
  // memory.
  testing::exec(store(), "UPDATE models SET payload='{' WHERE id='" + id + "'");
  auto second = load_classifier(store(), "personal", id);
  ASSERT_THAT(second, Succeeds());
  // Compares addresses: both results must share one object, not hold equal copies.
  EXPECT_EQ(second->get(), first->get());

  // A model that exists but is no classifier gives invalid_data; an id that is not found gives
  // invalid_model.
  EXPECT_THAT(load_classifier(store(), "personal", (*regression)["id"].get<std::string>()), FailsWith("invalid_data"));
  EXPECT_THAT(load_classifier(store(), "personal", "nessuno"), FailsWith("invalid_model"));
  auto other = create_space(store(), "Lavoro");
  ASSERT_THAT(other, Succeeds());
  // The classifier is already in memory at this point, yet asking for it through another space
  // must still fail.
  EXPECT_THAT(load_classifier(store(), (*other)["id"].get<std::string>(), id), FailsWith("invalid_model"));
  // The record with its whole payload reads only that model's payload.
  auto record = get_model(store(), "personal", (*regression)["id"].get<std::string>());
  ASSERT_THAT(record, Succeeds());
  EXPECT_EQ((*record)["payload"], kRegression);
  // get_model does not fall back on the classifier in memory: it reads the broken payload and
  // fails.
  EXPECT_THAT(get_model(store(), "personal", id), FailsWith("invalid_data"));
}

}  // namespace
}  // namespace tesmora::workspace
