/*
 * Tests how embedding vectors are requested from a local Ollama engine and how its replies are
 * checked. Requests go through ollama_embed to a fake engine that returns set vectors or a chosen
 * fault, while read_embeddings is also called directly with JSON built in memory. Replies of the
 * wrong shape or type give invalid_data; well-formed ones whose vectors do not fit the inputs give
 * invalid_vectors.
 */
#include "workspace/ollama/embeddings.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ollama/ollama_fixture.hpp"
#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

using Fault = tesmora::testing::FakeOllama::EmbedFault;

TEST_F(OllamaTest, EmbedSendsTheTextsInOneRequestAndAnswersOneVectorEach) {
  engine_.set_embedding("prima", {0.5, -1.0, 2.0});
  // The vectors are compared exactly, so 3e-8 shows that a very small value survives the trip
  // through JSON.
  engine_.set_embedding("seconda", {1.0, 0.0, 3e-8});
  auto vectors = ollama_embed(*client_, "embeddinggemma:300m", {"prima", "seconda"});
  ASSERT_THAT(vectors, Succeeds());
  EXPECT_EQ(*vectors, (std::vector<Embedding>{{0.5, -1.0, 2.0}, {1.0, 0.0, 3e-8}}));

  const auto sent = engine_.requests_to("embed");
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the raw body pins the options too: with truncate false the engine is told not to
  // shorten an overlong text silently.
  EXPECT_EQ(sent[0].body,
            R"({"input":["prima","seconda"],"keep_alive":0,"model":"embeddinggemma:300m",)"
            R"("options":{"num_thread":4},"truncate":false})");
}

// The number of vectors must equal the number of inputs, and all vectors must share one non-zero
// length and hold finite numbers.
TEST(ReadEmbeddings, RefusesVectorsThatDoNotFitTheInputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* why;
    nlohmann::json reply;
    std::size_t inputs;
    const char* code;  // nullptr: accepted
  };
  // NaN and infinity count as numbers in an in-memory JSON value, so they pass the type check and
  // are caught as invalid_vectors. Whole numbers such as 1 and 3 are accepted beside 2.5.
  const Case cases[] = {
      {"one per input", {{"embeddings", {{1, 2.5}, {3, 4}}}}, 2, nullptr},
      {"one vector fewer", {{"embeddings", {{1.0, 2.0}}}}, 2, "invalid_vectors"},
      {"one vector more", {{"embeddings", {{1.0}, {2.0}}}}, 1, "invalid_vectors"},
      {"no vector for no input", {{"embeddings", nlohmann::json::array()}}, 0, nullptr},
      {"empty vector", {{"embeddings", {{1.0}, nlohmann::json::array()}}}, 2, "invalid_vectors"},
      {"NaN", {{"embeddings", {{1.0, nan}}}}, 1, "invalid_vectors"},
      {"infinity", {{"embeddings", {{-inf, 1.0}}}}, 1, "invalid_vectors"},
      {"unequal lengths", {{"embeddings", {{1.0, 2.0}, {1.0}}}}, 2, "invalid_vectors"},
      {"embeddings missing", {{"embedding", {{1.0}}}}, 1, "invalid_data"},
      {"reply not an object", nlohmann::json::array({nlohmann::json::array({1.0})}), 1, "invalid_data"},
      {"vector not an array", {{"embeddings", {1.0, 2.0}}}, 2, "invalid_data"},
      {"value not a number", {{"embeddings", {{1.0, "2"}}}}, 1, "invalid_data"},
      {"value null", {{"embeddings", {{1.0, nullptr}}}}, 1, "invalid_data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto vectors = read_embeddings(c.reply, c.inputs);
    if (!c.code) {
      EXPECT_THAT(vectors, Succeeds());
      continue;
    }
    ASSERT_THAT(vectors, FailsWith(c.code));
    if (std::string(c.code) == "invalid_vectors") {
      EXPECT_EQ(vectors.error().message, "Embedding incompleti o non validi.");
    }
  }
}

TEST_F(OllamaTest, EmbedRefusesTheEnginesFaultyReplies) {
  struct Case {
    Fault fault;
    const char* code;
  };
  const Case cases[] = {
      {Fault::one_vector_fewer, "invalid_vectors"},
      {Fault::empty_vector, "invalid_vectors"},
      {Fault::unequal_lengths, "invalid_vectors"},
      {Fault::not_numbers, "invalid_data"},
      // A value beyond a double's range is no valid JSON number for the
      // reader, so the reply is refused before its vectors are looked at.
      {Fault::non_finite_number, "invalid_data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    // Three texts are sent each time, so one_vector_fewer comes back with two vectors for three
    // inputs.
    engine_.set_embed_fault(c.fault);
    EXPECT_THAT(ollama_embed(*client_, "e:1", {"a", "b", "c"}), FailsWith(c.code));
  }
  // The fault is cleared first, so the HTTP 500 alone causes the failure that follows; its message
  // is the engine's own text.
  engine_.set_embed_fault(Fault::none);
  engine_.set_http_500("embed");
  auto failed = ollama_embed(*client_, "e:1", {"a"});
  ASSERT_THAT(failed, FailsWith("ollama_error"));
  EXPECT_EQ(failed.error().message, "internal error");
}

}  // namespace
}  // namespace tesmora::workspace
