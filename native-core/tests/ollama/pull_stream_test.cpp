#include "workspace/ollama/pull_stream.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

std::string layer_line(std::string_view digest, std::uint64_t total, std::uint64_t completed) {
  return fmt::format(R"({{"status":"pulling","digest":"{}","total":{},"completed":{}}})" "\n", digest, total,
                     completed);
}

// What counts as progress: a new layer, or more completed bytes of an
// unfinished one; nothing else the engine sends.
TEST(PullStream, ProgressIsANewLayerOrMoreCompletedBytes) {
  struct Case {
    const char* why;
    std::string chunk;
    std::uint64_t progress;  // progress_count() after the chunk
  };
  const Case cases[] = {
      {"a status line", "{\"status\":\"pulling manifest\"}\n", 0},
      {"a new layer", layer_line("sha256:a", 100, 0), 1},
      {"the same line again", layer_line("sha256:a", 100, 0), 1},
      {"white space", "   \n \n", 1},
      {"more completed bytes", layer_line("sha256:a", 100, 40), 2},
      {"fewer completed bytes", layer_line("sha256:a", 100, 30), 2},
      {"a new size alone", layer_line("sha256:a", 120, 40), 2},
      {"the layer finishes", layer_line("sha256:a", 120, 120), 3},
      {"its last line repeated", layer_line("sha256:a", 120, 120), 3},
      {"a second layer, already there", layer_line("sha256:b", 50, 50), 4},
      {"completed without a digest", "{\"status\":\"x\",\"total\":10,\"completed\":5}\n", 4},
  };
  const PullProgress ignore = [](std::string_view) {};
  PullStream stream(1.0, ignore);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_THAT(stream.feed(c.chunk), Succeeds());
    EXPECT_EQ(stream.progress_count(), c.progress);
  }
}

// Finished layers keep only their size in the sum, so any number of them
// fit; unfinished ones are capped. A finished layer's repeated last line is
// not counted against the budget again.
TEST(PullStream, KeepsABoundedNumberOfLayers) {
  const PullProgress ignore = [](std::string_view) {};
  struct Case {
    const char* why;
    std::size_t layers;
    bool finished;
    const char* code;  // nullptr: accepted
  };
  const Case cases[] = {
      {"150,000 finished layers", 150'000, true, nullptr},
      {"the most unfinished layers", kMaxOpenLayers, false, nullptr},
      {"one unfinished layer more", kMaxOpenLayers + 1, false, "invalid_data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    PullStream stream(1.0, ignore);
    Result<void> fed;
    for (std::size_t i = 0; i < c.layers && fed; ++i) {
      fed = stream.feed(layer_line(fmt::format("sha256:{:064x}", i), 1000, c.finished ? 1000 : 0));
    }
    if (c.code) {
      EXPECT_THAT(fed, FailsWith(c.code));
    } else {
      EXPECT_THAT(fed, Succeeds());
      EXPECT_EQ(stream.progress_count(), c.layers);
    }
  }

  // Budget 1 GB: at most 1,250,000,000 bytes. 700,000,000 twice would be
  // over it.
  PullStream stream(1.0, ignore);
  for (int i = 0; i < 3; ++i) {
    ASSERT_THAT(stream.feed(layer_line("sha256:big", 700'000'000, 700'000'000)), Succeeds());
  }
  EXPECT_THAT(stream.feed(layer_line("sha256:next", 600'000'000, 0)), FailsWith("budget_exceeded"));
}

}  // namespace
}  // namespace tesmora::workspace
