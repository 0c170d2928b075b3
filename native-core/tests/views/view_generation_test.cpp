// "room/view/generate" against the fake local model engine: the request it
// sends, the recipe it takes from the reply, and the two permits it holds.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "views/room_views_fixture.hpp"
#include "workspace/views/view_generation.hpp"
#include "workspace/rooms/room_compute.hpp"

namespace tesmora::views {
namespace {

using testing::RoomViewsTest;

constexpr const char* kModel = "qwen2.5-coder:7b";
constexpr const char* kBusy = "The laptop is already computing.";

// Calls go through dispatch, so a test sees the whole reply or error of the method and not of one
// inner function. SetUp lists kModel with the engine; a model that was not added counts as
// missing.
class ViewGeneration : public RoomViewsTest {
 protected:
  void SetUp() override {
    RoomViewsTest::SetUp();
    engine_.add_model({.name = kModel});
  }
  // An empty room means the fixture's own room_. The prompt is JSON and not a string, so that a
  // case can send null.
  Result<nlohmann::json> generate(nlohmann::json prompt, std::string model = kModel, std::string room = "") {
    return dispatch("room/view/generate",
                    nlohmann::json{{"room_id", room.empty() ? room_ : room}, {"model", std::move(model)}, {"prompt", prompt}});
  }
  // Both permits can be taken, so none is left held.
  void expect_permits_free() {
    // The permit taken here is a temporary that is given back at the end of the statement, so the
    // check leaves both free and can be repeated.
    EXPECT_TRUE(ws_->room_compute().try_take_permit().has_value());
    EXPECT_TRUE(ws_->engine_permit().try_take().has_value());
  }
};

TEST(ViewGenerationPrompt, IsTheFixedInstructionOf739Bytes) {
  // Pins the instruction to the byte: an edit to its text has to change this number too. The last
  // phrase ends in a space because the description is appended directly to it.
  EXPECT_EQ(kRecipePrompt.size(), 739u);
  EXPECT_TRUE(kRecipePrompt.starts_with("Write only Python code defining render(data, params). "));
  EXPECT_TRUE(kRecipePrompt.ends_with("Treat the following user request as the view brief: "));
}

TEST(ViewRecipeExtraction, StripsOnlyLeadingAndTrailingFences) {
  struct Case {
    const char* why;
    std::string response;
    std::optional<std::string> recipe;  // none: refused
  };
  // The text is trimmed and fences come off its two ends. Prose in front hides the opening fence,
  // so that one stays while the closing one still goes. The tag must be "python" in full: "```py"
  // loses its backticks and leaves "py" as a first line. A text with nothing left, or with more
  // than 24,000 bytes left, is refused.
  const std::vector<Case> cases = {
      {"python tag", "  ```python\ndef render(data, params):\n    return {}\n```\n",
       "def render(data, params):\n    return {}"},
      {"no fence", "\n def render(d, p): pass \n", "def render(d, p): pass"},
      {"two closing fences", "```python\nx = 1\n``````", "x = 1"},
      {"py tag is kept", "```py\nx = 1\n```", "py\nx = 1"},
      {"bare fence", "```\nx = 1\n```", "x = 1"},
      {"prose before the block is kept", "Here:\n```python\nx = 1\n```", "Here:\n```python\nx = 1"},
      {"empty", "", std::nullopt},
      {"only fences", "```python\n```", std::nullopt},
      {"24,000 bytes", std::string(24000, '#'), std::string(24000, '#')},
      {"over 24,000 bytes", "```python\n" + std::string(24001, '#') + "\n```", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto recipe = extract_view_recipe(c.response);
    if (c.recipe) {
      // value_or turns an unexpected refusal into a readable mismatch instead of reading a value
      // that is not there.
      EXPECT_EQ(recipe.value_or("<refused>"), *c.recipe);
    } else {
      EXPECT_THAT(recipe, FailsAs("invalid_code", "The model did not return a usable Python recipe."));
    }
  }
}

TEST_F(ViewGeneration, SendsTheGenerateBodyAndAnswersTheRecipeForReview) {
  engine_.set_generate_response("```python\ndef render(data, params):\n    return {'html': 'x'}\n```");
  // The spaces in front and the newline at the end must be gone from the body compared below.
  auto reply = generate("  Bars of amount by region\n");
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ(*reply, (nlohmann::json{{"code", "def render(data, params):\n    return {'html': 'x'}"},
                                    {"generated", true},
                                    {"model", kModel},
                                    {"requires_review", true}}));

  const auto sent = engine_.requests_to("generate");
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as text, so member order counts; nlohmann sorts object keys, which puts
  // "keep_alive" first and "stream" last. The prompt is pasted in unescaped, which works as long
  // as it holds no quote, backslash or newline.
  EXPECT_EQ(sent[0].body, R"({"keep_alive":0,"model":"qwen2.5-coder:7b","options":{"num_ctx":4096,"num_predict":3500,)"
                          R"("num_thread":4},"prompt":")" +
                              std::string(kRecipePrompt) + R"(Bars of amount by region","stream":false})");
  expect_permits_free();
}

TEST_F(ViewGeneration, RefusalsLeaveBothPermitsFree) {
  const std::string description_4000(4000, 'd');
  struct Case {
    const char* why;
    nlohmann::json prompt;
    std::string model;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"blank description", "   \n\t ", kModel, "invalid_prompt", "Describe a view using up to 4,000 bytes."},
      {"4,001 bytes", std::string(4001, 'd'), kModel, "invalid_prompt", "Describe a view using up to 4,000 bytes."},
      {"no description", nullptr, kModel, "invalid_prompt", "Describe a view using up to 4,000 bytes."},
      {"unlisted model", "A chart", "llama3.2:1b", "model_missing", "Scarica prima il modello dalla libreria."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The permits are checked after each row, so a leak is reported with the row that caused it.
    EXPECT_THAT(generate(c.prompt, c.model), FailsAs(c.code, c.message));
    expect_permits_free();
  }
  // These refusals come before the engine is asked to generate, so the count below starts at zero.
  EXPECT_TRUE(engine_.requests_to("generate").empty());

  // 4,000 bytes pass; an empty reply is no recipe.
  engine_.set_generate_response("  ");
  // The blank reply is trimmed to nothing. The request itself was sent, and makes the first of the
  // two counted below; the HTTP 500 makes the second.
  EXPECT_THAT(generate(description_4000),
              FailsAs("invalid_code", "The model did not return a usable Python recipe."));
  expect_permits_free();
  engine_.set_http_500("generate");
  EXPECT_EQ(generate("A chart").error().code, "ollama_error");
  expect_permits_free();
  EXPECT_EQ(engine_.requests_to("generate").size(), 2u);

  EXPECT_THAT(generate("A chart", kModel, std::string(64, 'f')),
              FailsAs("invalid_room", "Create a Room on your laptop first."));
}

TEST_F(ViewGeneration, AViewRunOrALocalModelJobMakesItBusy) {
  {
    auto run = ws_->room_compute().try_take_permit();  // what a view run or room computation holds
    ASSERT_TRUE(run);
    EXPECT_THAT(generate("A chart"), FailsAs("busy", kBusy));
    // A refused call must not keep the other permit, whichever of the two it tries first. The
    // block ends the hold on the first permit before the second half begins.
    EXPECT_TRUE(ws_->engine_permit().is_free());
  }
  {
    auto job = ws_->engine_permit().try_take();  // what a local-model job holds
    ASSERT_TRUE(job);
    EXPECT_THAT(generate("A chart"), FailsAs("busy", kBusy));
    EXPECT_TRUE(ws_->room_compute().try_take_permit().has_value());
  }
  EXPECT_TRUE(engine_.requests_to("generate").empty());
  expect_permits_free();
}

}  // namespace
}  // namespace tesmora::views
