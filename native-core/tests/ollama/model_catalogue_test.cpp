/*
 * Checks the fixed list of offered models, the lookup of a model's download size and the rule for
 * names that may be sent to the engine. The three belong together: the ids in the list must pass
 * the name rule, and the size lookup is keyed by those same ids.
 */
#include "workspace/ollama/model_catalogue.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

TEST(ModelCatalogue, ListsTheThreeModelsInOrderWithTheirFields) {
  const nlohmann::json catalogue = ollama_model_catalogue();
  ASSERT_TRUE(catalogue.is_array());
  ASSERT_EQ(catalogue.size(), 3u);
  // The dumped text fixes the member order (nlohmann::json sorts keys) and the number forms at
  // once: an integer 4 is written as 4, where a float would give 4.0.
  EXPECT_EQ(catalogue[0].dump(),
            "{\"description\":\"Scrittura e riassunti. Il punto di partenza pi\u00f9 leggero.\","
            "\"id\":\"gemma3:1b\",\"kind\":\"text\",\"name\":\"Gemma 3 \u00b7 1B\",\"ram_gb\":2.5,"
            "\"size_gb\":0.806,\"source\":\"https://ollama.com/library/gemma3:1b\"}");
  EXPECT_EQ(catalogue[1].dump(),
            "{\"description\":\"Assistente multilingue per note e classificazione.\","
            "\"id\":\"qwen3:1.7b\",\"kind\":\"text\",\"name\":\"Qwen 3 \u00b7 1.7B\",\"ram_gb\":4,"
            "\"size_gb\":1.4,\"source\":\"https://ollama.com/library/qwen3:1.7b\"}");
  EXPECT_EQ(catalogue[2].dump(),
            "{\"description\":\"Ricerca semantica multilingue. Richiede Ollama 0.11.10+.\","
            "\"id\":\"embeddinggemma:300m\",\"kind\":\"embedding\",\"name\":\"EmbeddingGemma\","
            "\"ram_gb\":2,\"size_gb\":0.622,\"source\":\"https://ollama.com/library/embeddinggemma\"}");
  // size_gb is a float everywhere; ram_gb only where it has a fraction.
  for (const auto& entry : catalogue) {
    SCOPED_TRACE(entry["id"].get<std::string>());
    EXPECT_TRUE(entry["size_gb"].is_number_float());
    // Ties the list to the name rule: an offered model that the rule refused could not be
    // downloaded.
    EXPECT_THAT(validate_ollama_model_name(entry["id"].get<std::string>()), Succeeds());
  }
  EXPECT_TRUE(catalogue[0]["ram_gb"].is_number_float());
  EXPECT_TRUE(catalogue[1]["ram_gb"].is_number_integer());
  EXPECT_TRUE(catalogue[2]["ram_gb"].is_number_integer());
}

// The lookup takes the full id with its tag and exact case. "embeddinggemma" without ":300m" and
// "Gemma3:1b" give no size, even though both resemble listed ids.
TEST(ModelCatalogue, GivesTheSizeOfCatalogueModelsOnly) {
  EXPECT_EQ(catalogue_size_gb("qwen3:1.7b"), 1.4);
  EXPECT_EQ(catalogue_size_gb("embeddinggemma:300m"), 0.622);
  EXPECT_EQ(catalogue_size_gb("embeddinggemma"), std::nullopt);
  EXPECT_EQ(catalogue_size_gb("Gemma3:1b"), std::nullopt);
}

// Names may have 1 to 160 characters. "cloud" is refused in any mix of cases and at any position,
// so "mycLoUdmodel" fails too. A slash, a colon, a dot, a hyphen and an underscore can be part of
// a name, but "://", white space, "@", ";", "?" and non-ASCII letters cannot. The whole text is
// checked, so a trailing line feed is enough to refuse it.
TEST(ModelNameRule, SendsOnlyPlainLocalNames) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"llama3.2", true},
      {"library/mistral-nemo:12b-instruct_q4", true},
      {"a", true},
      {std::string(160, 'm'), true},
      {std::string(161, 'm'), false},
      {"", false},
      {"gpt-oss:120b-cloud", false},
      {"Cloudy:1b", false},
      {"x/CLOUD", false},
      {"mycLoUdmodel", false},
      {"http://example.com/model", false},
      {"host:port://x", false},
      {"llama 3", false},
      {"caff\u00e8:1b", false},
      {"user@model", false},
      {"model\n", false},
      {"model;rm", false},
      {"model?x=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_ollama_model_name(c.name);
    if (c.accepted) {
      EXPECT_THAT(checked, Succeeds());
    } else {
      ASSERT_THAT(checked, FailsWith("invalid_model"));
      EXPECT_EQ(checked.error().message, "Scegli un modello Ollama locale, senza URL o modelli cloud.");
    }
  }
}

}  // namespace
}  // namespace tesmora::workspace
