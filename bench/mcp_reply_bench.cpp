// The mail MCP reply reader over three 2,000,000-byte replies fed in
// 100-byte chunks, as a server trickling them would deliver them: an event
// stream of many events, one data line that keeps growing, and a plain JSON
// body. The baseline is one nlohmann::json::parse of a 2,000,000-byte
// document in the same run; each reader case should stay within 4 times it.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "workspace/assistant/connector_tools/mcp_reply.hpp"

namespace {

using tesmora::workspace::assistant::connectors::McpReplyReader;

constexpr std::size_t kBytes = 2'000'000;
constexpr std::size_t kChunk = 100;

// {"id":2,"jsonrpc":"2.0","result":{"pad":"xx…"}} of exactly `bytes` bytes.
std::string json_reply(std::size_t bytes) {
  const std::string open = R"({"id":2,"jsonrpc":"2.0","result":{"pad":")";
  const std::string close = "\"}}";
  return open + std::string(bytes - open.size() - close.size(), 'x') + close;
}

std::string event_stream() {
  const std::string progress = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n";
  const std::string last = "data: " + json_reply(1'000) + "\n\n";
  std::string body;
  while (body.size() + progress.size() + last.size() <= kBytes) body += progress;
  body += std::string(kBytes - body.size() - last.size(), '\n');
  return body + last;
}

std::string growing_line() { return "data: " + json_reply(kBytes - 7) + "\n"; }

void feed(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    McpReplyReader reader;
    for (std::size_t at = 0; at < body.size(); at += kChunk) reader.feed(std::string_view(body).substr(at, kChunk));
    reader.finish();
    if (!reader.message()) state.SkipWithError("no message found");
    benchmark::DoNotOptimize(reader.message());
  }
}

void BM_BaselineParse(benchmark::State& state) {
  const std::string body = json_reply(kBytes);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(body));
}
void BM_EventStream(benchmark::State& state) { feed(state, event_stream()); }
void BM_GrowingDataLine(benchmark::State& state) { feed(state, growing_line()); }
void BM_PlainJson(benchmark::State& state) { feed(state, json_reply(kBytes)); }

BENCHMARK(BM_BaselineParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowingDataLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
