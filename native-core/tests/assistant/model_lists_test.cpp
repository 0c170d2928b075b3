/*
 * Feeds model lists, as parsed JSON, to the function for each provider and compares the result
 * with an array of id and name pairs. The cases fix which models are kept, that their order is
 * unchanged, and what becomes of fields that are missing or of an odd type. No server is needed,
 * because the functions work on JSON already in memory.
 */
#include "workspace/assistant/model_lists.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesmora::workspace::assistant {
namespace {

// Takes JSON values instead of strings, so an expected id or name can also be null, a number or a
// list.
nlohmann::json entry(nlohmann::json id, nlohmann::json name) { return {{"id", std::move(id)}, {"name", std::move(name)}}; }

TEST(ModelLists, ChatGptKeepsListedModelsInOrder) {
  const nlohmann::json models = nlohmann::json::parse(R"([
    {"slug":"gpt-5","display_name":"GPT-5","visibility":"list"},
    {"slug":"hidden","display_name":"Hidden","visibility":"hide"},
    {"slug":"no-visibility","display_name":"None"},
    {"slug":"bool-visibility","display_name":"Bool","visibility":true},
    {"slug":"upper","display_name":"Upper","visibility":"List"},
    "not an object",
    {"slug":"gpt-5-mini","visibility":"list"},
    {"slug":7,"display_name":["odd"],"visibility":"list"}
  ])");
  // Only the exact string "list" keeps a model. The kept fields are not type-checked: a missing
  // display name becomes null, and the slug 7 passes through as a number.
  EXPECT_EQ(chatgpt_model_entries(models),
            nlohmann::json::array({entry("gpt-5", "GPT-5"), entry("gpt-5-mini", nullptr), entry(7, nlohmann::json::array({"odd"}))}));
  EXPECT_EQ(chatgpt_model_entries(nlohmann::json::array()), nlohmann::json::array());
}

TEST(ModelLists, HuggingFaceKeepsTextModels) {
  const nlohmann::json models = nlohmann::json::parse(R"([
    {"id":"image-only","architecture":{"output_modalities":["image"]}},
    {"id":"text-and-image","architecture":{"output_modalities":["text","image"]}},
    {"id":"no-architecture"},
    {"id":"modalities-not-a-list","architecture":{"output_modalities":"image"}},
    {"id":"no-modalities","architecture":{}},
    {"id":"text-nested","architecture":{"output_modalities":[["text"]]}},
    {"architecture":{"output_modalities":["text"]}}
  ])");
  // A model is dropped only when its modalities are a list without the string "text" directly in
  // it, so the nested list fails. If there is no list to judge by, the model stays. The id doubles
  // as the name.
  EXPECT_EQ(huggingface_model_entries(models),
            nlohmann::json::array({entry("text-and-image", "text-and-image"), entry("no-architecture", "no-architecture"),
                                   entry("modalities-not-a-list", "modalities-not-a-list"),
                                   entry("no-modalities", "no-modalities"), entry(nullptr, nullptr)}));
}

TEST(ModelLists, HuggingFaceStopsAfter250KeptModels) {
  nlohmann::json all_text = nlohmann::json::array();
  nlohmann::json last_ten_text = nlohmann::json::array();
  for (int i = 0; i < 300; ++i) {
    const std::string id = "m" + std::to_string(i);
    all_text.push_back({{"id", id}});
    // Text models begin at index 290, beyond the first 250 entries. A cap that counted models read
    // instead of models kept would return none of them.
    last_ten_text.push_back(
        {{"id", id}, {"architecture", {{"output_modalities", nlohmann::json::array({i >= 290 ? "text" : "image"})}}}});
  }
  const nlohmann::json first = huggingface_model_entries(all_text);
  ASSERT_EQ(first.size(), 250u);
  EXPECT_EQ(first.front(), entry("m0", "m0"));
  EXPECT_EQ(first.back(), entry("m249", "m249"));

  const nlohmann::json last = huggingface_model_entries(last_ten_text);
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last.front(), entry("m290", "m290"));
  EXPECT_EQ(last.back(), entry("m299", "m299"));
}

TEST(ModelLists, OllamaLeavesEmbeddingModelsOut) {
  const nlohmann::json models = nlohmann::json::parse(R"([
    {"name":"embeddinggemma:300m","size":1},
    {"name":"gemma3:1b","size":2},
    {"name":"nomic-embed-text"},
    {"name":"Embedder:1b"},
    {"size":3},
    {"name":5}
  ])");
  // The match looks for lower-case "embed" anywhere in the name, so "Embedder:1b" stays. A missing
  // or numeric name cannot match, and is carried over as null or as the number.
  EXPECT_EQ(ollama_model_entries(models), nlohmann::json::array({entry("gemma3:1b", "gemma3:1b"),
                                                                 entry("Embedder:1b", "Embedder:1b"),
                                                                 entry(nullptr, nullptr), entry(5, 5)}));
  EXPECT_TRUE(is_embedding_model({{"name", "all-minilm-embed"}}));
  EXPECT_FALSE(is_embedding_model({{"name", "EMBED"}}));
  // A bare string is not a model object, so it has no name to test, even though its own text would
  // match.
  EXPECT_FALSE(is_embedding_model(nlohmann::json("embed")));
}

}  // namespace
}  // namespace tesmora::workspace::assistant
