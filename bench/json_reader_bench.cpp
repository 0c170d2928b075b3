// The strict reader on a room-file chunk body as a page or a browser sends it
// ({"room_id":…,"file_id":…,"position":…,"bytes":"<Base64 of 256 KiB>"},
// about 350 KB), against simdjson's own parse of the same bytes, nlohmann's
// parser, and a copy of the text. Compare BM_StrictRead with BM_SimdjsonParse
// (the strict reader builds the value and checks its rules on top of it).
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "core/base64.hpp"
#include "json/strict_reader.hpp"

namespace {

const std::string& chunk_body() {
  static const std::string text = [] {
    std::string bytes(256u << 10, '\0');
    std::uint32_t state = 12345;
    for (auto& c : bytes) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    return nlohmann::json{{"room_id", std::string(64, 'a')},
                          {"file_id", "bench-file-0000000001"},
                          {"position", 17},
                          {"bytes", tesmora::base64_encode(bytes)}}
        .dump();
  }();
  return text;
}

void BM_StrictRead(benchmark::State& state) {
  const std::string& text = chunk_body();
  for (auto _ : state) {
    auto read = tesmora::json::parse_strict(text, tesmora::json::kMaxRecordDepth);
    if (!read) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictRead)->Unit(benchmark::kMicrosecond);

void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& text = chunk_body();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = chunk_body();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);

void BM_CopyText(benchmark::State& state) {
  const std::string& text = chunk_body();
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CopyText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
