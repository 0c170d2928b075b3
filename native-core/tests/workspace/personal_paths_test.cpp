// The personal workspace's exact paths as the page reaches them through the
// dispatcher.
#include <string>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_engine_fixture.hpp"
#include "support/matchers.hpp"
#include "workspace/ollama/model_catalogue.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The helpers that prepare data or read the state throw on a failed reply instead of asserting.
// GoogleTest reports the exception as a failure and ends the test there, so no later check runs on
// a workspace that was only half set up.
class PersonalPathsTest : public testing::LocalEngineTest {
 protected:
  // The "id" members of `list`, in order.
  static std::vector<std::string> ids(const nlohmann::json& list) {
    std::vector<std::string> out;
    // `item` is const, so `operator[]` can't add a missing key: every entry has to carry an "id".
    // The conversion to std::string throws if the id isn't text.
    for (const auto& item : list) out.push_back(item["id"]);
    return out;
  }

  nlohmann::json state(std::string_view space) {
    auto reply = dispatch("state?space=" + std::string(space));
    if (!reply) throw std::runtime_error("state failed: " + reply.error().code);
    return *reply;
  }

  // A classifier trained on two labelled notes of `space`; answers its id.
  std::string train_classifier(const std::string& space) {
    // The two labels differ, so the classifier has two classes to tell apart. The February dates
    // make these notes newer than the January ones that the tests add themselves, with "-b" ahead
    // of "-a".
    put_note(space + "-a", space, "spesa", "latte", "2026-02-01T00:00:00.000Z", "spesa");
    put_note(space + "-b", space, "lavoro", "riunione", "2026-02-02T00:00:00.000Z", "lavoro");
    return require(dispatch("train-classifier", nlohmann::json{{"space_id", space}, {"name", "Categorie"}}))["id"];
  }

  // Takes the reply by value so that its content can be moved out instead of copied.
  static nlohmann::json require(Result<nlohmann::json> reply) {
    if (!reply) throw std::runtime_error("set-up failed: " + reply.error().code);
    return std::move(*reply);
  }
};

// Fills "personal" and one further space with different things, then asks for the state twice. The
// members that follow the requested space can so be told from those that stay the same.
TEST_F(PersonalPathsTest, StateOfOneSpaceAndOfAll) {
  const std::string work = new_space("Lavoro");
  put_note("old", "personal", "vecchia", "", "2026-01-01T00:00:00.000Z");
  put_note("work", work, "lavoro", "", "2026-01-02T00:00:00.000Z");
  put_note("archived", "personal", "archiviata", "", "2026-01-03T00:00:00.000Z", "", 1);
  const std::string work_model = train_classifier(work);  // adds two newer notes to `work`
  require(dispatch("receipts", nlohmann::json{{"note_id", "old"}, {"destination", "file"}, {"scope", "all"}, {"words", 3}}));
  // A job of each space, ended.
  run_job("pull", nlohmann::json{{"model", "cloud"}, {"space_id", work}});
  // Without a "space_id" the job belongs to "personal", which the "all" state below relies on.
  run_job("pull", nlohmann::json{{"model", "cloud"}});

  const nlohmann::json one = state(work);
  EXPECT_THAT(ids(one["notes"]), ElementsAre(work + "-b", work + "-a", "work"));
  // The counts cover every space, whichever one was asked for, and leave out the archived note:
  // "old" makes 1 for "personal", "work" and the two training notes make 3 for the new space, 4 in
  // all.
  EXPECT_EQ(one["counts"], (nlohmann::json{{"all", 4}, {"personal", 1}, {work, 3}}));
  EXPECT_THAT(ids(one["spaces"]), ElementsAre("personal", "tavrimeno", work));
  ASSERT_EQ(one["receipts"].size(), 1u);
  // Receipts aren't narrowed to the space: this one is for a note of "personal", yet it shows in
  // the state of the other space.
  EXPECT_EQ(one["receipts"][0]["note_id"], "old");
  EXPECT_THAT(ids(one["models"]), ElementsAre(work_model));
  ASSERT_EQ(one["jobs"].size(), 1u);
  EXPECT_EQ(one["jobs"][0]["space_id"], work);
  EXPECT_EQ(one["catalog"], ollama_model_catalogue());
  EXPECT_EQ(one["hardware"], (nlohmann::json{{"disk_free_gb", 500.0}, {"ram_available_gb", 16.0}}));
  EXPECT_EQ(one["indexes"], nlohmann::json::array());

  // "all": every space's notes, but models and jobs of "personal".
  const nlohmann::json all = state("all");
  // Newest first across the spaces: 2 February, 1 February, 2 January, 1 January. The archived
  // note of 3 January is missing here too.
  EXPECT_THAT(ids(all["notes"]), ElementsAre(work + "-b", work + "-a", "work", "old"));
  EXPECT_EQ(all["counts"], one["counts"]);
  EXPECT_THAT(all["models"], IsEmpty());
  ASSERT_EQ(all["jobs"].size(), 1u);
  EXPECT_EQ(all["jobs"][0]["space_id"], "personal");
}

TEST_F(PersonalPathsTest, StateOfAnEmptyWorkspaceAndOfAnUnknownSpace) {
  for (const char* space : {"personal", "all"}) {
    SCOPED_TRACE(space);
    const nlohmann::json empty = state(space);
    // A space without notes gets no entry of its own, not even a zero; only "all" is there at 0.
    EXPECT_EQ(empty["counts"], (nlohmann::json{{"all", 0}}));
    EXPECT_THAT(empty["notes"], IsEmpty());
    EXPECT_THAT(empty["jobs"], IsEmpty());
    EXPECT_THAT(empty["warnings"], IsEmpty());
  }
  auto unknown = dispatch("state?space=nowhere");
  ASSERT_THAT(unknown, FailsWith("invalid_space"));
  EXPECT_EQ(unknown.error().message, "Spazio non trovato.");
}

TEST_F(PersonalPathsTest, NotesListTakesSpaceSearchAndArchiveFromTheQuery) {
  put_note("open", "personal", "aperta", "", "2026-01-01T00:00:00.000Z");
  put_note("closed", "personal", "chiusa", "", "2026-01-02T00:00:00.000Z", "", 1);
  struct Case {
    const char* path;
    std::vector<std::string> expected;
  };
  // Only the exact value "1" switches the archive on, so "true" lists the same as no parameter.
  // Archived notes join the open ones instead of replacing them, and "closed" comes first because
  // it is a day newer. In the last case the search text then removes "open", whose title is
  // "aperta".
  const Case cases[] = {
      {"notes", {"open"}},
      {"notes?archived=1", {"closed", "open"}},
      {"notes?archived=true", {"open"}},
      {"notes?space=all&archived=1&q=chiusa", {"closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto listed = dispatch(c.path);
    ASSERT_THAT(listed, Succeeds());
    EXPECT_EQ(ids(*listed), c.expected);
  }
  EXPECT_THAT(dispatch("notes?space=nowhere"), FailsWith("invalid_space"));
}

TEST_F(PersonalPathsTest, StatisticsPathsUseTheStoredModelsOfTheRequestSpace) {
  const std::string work = new_space("Lavoro");
  const std::string model = train_classifier("personal");

  // No "space_id" is sent, so the model is looked up in "personal", where it was trained. The same
  // model id sent with the other space is refused below.
  auto classified = dispatch("classify", nlohmann::json{{"model_id", model}, {"text", "spesa"}});
  ASSERT_THAT(classified, Succeeds());
  EXPECT_EQ((*classified)["prediction"], "spesa");
  auto elsewhere = dispatch("classify", nlohmann::json{{"space_id", work}, {"model_id", model}, {"text", "spesa"}});
  ASSERT_THAT(elsewhere, FailsWith("invalid_model"));
  EXPECT_EQ(elsewhere.error().message, "Modello non trovato nello spazio.");

  std::string csv = "x,y\n";
  // Ten points exactly on y = 3x, from 1,3 to 10,30. The prediction for x = 20 lies outside them
  // and should come to 60.
  for (int x = 1; x <= 10; ++x) csv += fmt::format("{},{}\n", x, 3 * x);
  auto regression = dispatch("regression", nlohmann::json{{"space_id", work}, {"name", "Retta"}, {"csv", csv},
                                                          {"features", {"x"}}, {"target", "y"}});
  ASSERT_THAT(regression, Succeeds());
  EXPECT_EQ((*regression)["space_id"], work);
  auto predicted = dispatch("predict", nlohmann::json{{"space_id", work}, {"model_id", (*regression)["id"]},
                                                      {"values", {{"x", 20}}}});
  ASSERT_THAT(predicted, Succeeds());
  EXPECT_NEAR((*predicted)["prediction"].get<double>(), 60.0, 1e-4);  // the ridge term pulls it a little
  // This space has no labelled notes, because the classifier above was trained on those of
  // "personal".
  EXPECT_THAT(dispatch("train-classifier", nlohmann::json{{"space_id", work}, {"name", "Vuoto"}}),
              FailsWith("invalid_training"));
  auto analysed = dispatch("analyse", nlohmann::json{{"text", "Una frase. Due."}});
  ASSERT_THAT(analysed, Succeeds());
  EXPECT_EQ((*analysed)["sentences"], 2);
}

TEST_F(PersonalPathsTest, OllamaPathReportsTheEngineOnTheChosenPort) {
  // The first round sends no data and the second names the port. Both have to reach the same
  // engine.
  for (const RequestData& data : {RequestData(), RequestData(nlohmann::json{{"port", engine_.port()}})}) {
    auto status = dispatch("ollama", data);
    ASSERT_THAT(status, Succeeds());
    EXPECT_EQ((*status)["connected"], true);
    EXPECT_EQ((*status)["port"], engine_.port());
  }
  EXPECT_THAT(dispatch("ollama", nlohmann::json{{"port", 80}}), FailsWith("invalid_port"));
  // The refused port must not have replaced the one in use.
  EXPECT_EQ(ws_->local_models().port(), engine_.port());
}

}  // namespace
}  // namespace tesmora::workspace
