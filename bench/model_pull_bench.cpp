// The model download's progress lines: the work one line costs while a
// download of N distinct layers is read, for N = 5,000 to 40,000. Every layer
// announces its size once, so the reader's sum and layer table grow with each
// line; the time per line ("per_line") must stay flat as N grows.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "workspace/ollama/pull_stream.hpp"

namespace {

// N progress lines of distinct layers, the way the engine writes them.
std::string progress_lines(int layers) {
  std::string body;
  for (int i = 0; i < layers; ++i) {
    body += R"({"status":"pulling layer )" + std::to_string(i) + R"(","digest":"sha256:)" + std::to_string(i) +
            R"(0f2a9c","total":1000000,"completed":0})" + "\n";
  }
  return body;
}

void BM_PullProgressLines(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  const std::string body = progress_lines(layers);
  std::size_t progress_calls = 0;
  const tesmora::workspace::PullProgress on_progress = [&](std::string_view) { ++progress_calls; };
  for (auto _ : state) {
    tesmora::workspace::PullStream stream(100.0, on_progress);
    // The engine's lines arrive in chunks of a few kilobytes.
    for (std::size_t at = 0; at < body.size(); at += 16'384) {
      if (!stream.feed(std::string_view(body).substr(at, 16'384))) state.SkipWithError("a line was refused");
    }
  }
  if (progress_calls != static_cast<std::size_t>(layers) * state.iterations()) state.SkipWithError("lines lost");
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(layers), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_PullProgressLines)->Arg(5'000)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
