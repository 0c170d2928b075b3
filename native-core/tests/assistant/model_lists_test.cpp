#include "workspace/assistant/model_lists.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesmora::workspace::assistant {
namespace {

using nlohmann::json;

json entry(json id, json name) { return {{"id", std::move(id)}, {"name", std::move(name)}}; }

TEST(ModelLists, ChatGptKeepsListedModelsInOrder) {
  const json models = json::parse(R"([
    {"slug":"gpt-5","display_name":"GPT-5","visibility":"list"},
    {"slug":"hidden","display_name":"Hidden","visibility":"hide"},
    {"slug":"no-visibility","display_name":"None"},
    {"slug":"bool-visibility","display_name":"Bool","visibility":true},
    {"slug":"upper","display_name":"Upper","visibility":"List"},
    "not an object",
    {"slug":"gpt-5-mini","visibility":"list"},
    {"slug":7,"display_name":["odd"],"visibility":"list"}
  ])");
  EXPECT_EQ(chatgpt_model_entries(models),
            json::array({entry("gpt-5", "GPT-5"), entry("gpt-5-mini", nullptr), entry(7, json::array({"odd"}))}));
  EXPECT_EQ(chatgpt_model_entries(json::array()), json::array());
}

TEST(ModelLists, HuggingFaceKeepsTextModels) {
  const json models = json::parse(R"([
    {"id":"image-only","architecture":{"output_modalities":["image"]}},
    {"id":"text-and-image","architecture":{"output_modalities":["text","image"]}},
    {"id":"no-architecture"},
    {"id":"modalities-not-a-list","architecture":{"output_modalities":"image"}},
    {"id":"no-modalities","architecture":{}},
    {"id":"text-nested","architecture":{"output_modalities":[["text"]]}},
    {"architecture":{"output_modalities":["text"]}}
  ])");
  EXPECT_EQ(huggingface_model_entries(models),
            json::array({entry("text-and-image", "text-and-image"), entry("no-architecture", "no-architecture"),
                         entry("modalities-not-a-list", "modalities-not-a-list"),
                         entry("no-modalities", "no-modalities"), entry(nullptr, nullptr)}));
}

TEST(ModelLists, HuggingFaceStopsAfter250KeptModels) {
  json all_text = json::array();
  json last_ten_text = json::array();
  for (int i = 0; i < 300; ++i) {
    const std::string id = "m" + std::to_string(i);
    all_text.push_back({{"id", id}});
    last_ten_text.push_back(
        {{"id", id}, {"architecture", {{"output_modalities", json::array({i >= 290 ? "text" : "image"})}}}});
  }
  const json first = huggingface_model_entries(all_text);
  ASSERT_EQ(first.size(), 250u);
  EXPECT_EQ(first.front(), entry("m0", "m0"));
  EXPECT_EQ(first.back(), entry("m249", "m249"));

  const json last = huggingface_model_entries(last_ten_text);
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last.front(), entry("m290", "m290"));
  EXPECT_EQ(last.back(), entry("m299", "m299"));
}

TEST(ModelLists, OllamaLeavesEmbeddingModelsOut) {
  const json models = json::parse(R"([
    {"name":"embeddinggemma:300m","size":1},
    {"name":"gemma3:1b","size":2},
    {"name":"nomic-embed-text"},
    {"name":"Embedder:1b"},
    {"size":3},
    {"name":5}
  ])");
  EXPECT_EQ(ollama_model_entries(models), json::array({entry("gemma3:1b", "gemma3:1b"),
                                                       entry("Embedder:1b", "Embedder:1b"),
                                                       entry(nullptr, nullptr), entry(5, 5)}));
  EXPECT_TRUE(is_embedding_model({{"name", "all-minilm-embed"}}));
  EXPECT_FALSE(is_embedding_model({{"name", "EMBED"}}));
  EXPECT_FALSE(is_embedding_model(json("embed")));
}

}  // namespace
}  // namespace tesmora::workspace::assistant
