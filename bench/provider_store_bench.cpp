// The lookups every request of a Vexo room workspace pays: the provider
// store's state-2.json near its 524,288-byte bound with 128 installed Vexos,
// read and parsed whole by provider_installed and find_installed_definition,
// against a plain nlohmann::json::parse of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "workspace/provider_store/provider_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesmora::workspace::provider_store;

// Times a bare JSON parse against two lookups, with the same text in memory and on disk. The
// fixture fills a store state, pads it to this size, serializes it, opens a store on a temporary
// folder and writes the text as its state file. The parse uses the kept string, one lookup gets
// the folder and the other the open store. The target leaves 4,288 bytes below the bound.
constexpr std::size_t kTargetBytes = 520'000;

struct Fixture {
  fs::path dir;
  std::string text;
  std::shared_ptr<ProviderStore> store;
};

// Removes the fixture's folder when the program ends.
struct Cleanup {
  // Empty until the fixture is built, and then nothing is removed. The fixture is constructed
  // later than this global, so it is destroyed first and drops its store before the folder goes.
  fs::path dir;
  ~Cleanup() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
} cleanup;

const Fixture& fixture() {
  // The lambda fills the fixture step by step, yet the static can be const.
  static const Fixture f = [] {
    Fixture out;
    out.dir = fs::temp_directory_path() / ("provider-store-bench-" + std::to_string(::getpid()));
    fs::create_directories(out.dir);
    cleanup.dir = out.dir;
    ProviderStoreState state;
    state.registry = Registry{"https://store.example/catalog/latest.json",
                             "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="};
    for (int i = 0; i < 128; ++i) {
      Definition d;
      d.id = "vexo-" + std::to_string(1000 + i);
      // The two escaped bytes form one UTF-8 character outside ASCII; with the quotes in the
      // description, the parser meets more than plain letters.
      d.name = "Vexo \xc4\x8d. " + std::to_string(i);
      d.publisher = "Example Publisher s.r.o.";
      d.description = std::string(590, 'd') + " \"quoted\"";
      d.feed_url = "https://publisher.example/" + d.id + "/latest.json";
      d.public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
      d.host_api = 5;
      d.definition_version = 3;
      d.capabilities = {"room.chat", "room.storage"};
      for (int l = 0; l < 8; ++l) {
        d.layers.push_back(Layer{"layer-" + std::to_string(l), "Layer " + std::to_string(l), std::string(200, 'l'),
                                 "#B7F76A"});
      }
      // Copied first, because d is moved from in the call below and the order in which arguments
      // are evaluated is not fixed.
      std::string id = d.id;
      state.installed.emplace(std::move(id), Installed{std::move(d), "2026-01-02T03:04:05.678Z", true});
    }
    // Measures the state without padding. Each 'e' needs no escape and adds one byte: a base of
    // 400,000 would get 120,000 of them. The comparison also keeps the unsigned subtraction from
    // wrapping.
    const std::size_t base = state.serialize().size();
    if (base < kTargetBytes) state.last_error.assign(kTargetBytes - base, 'e');
    out.text = state.serialize();
    auto store = open_provider_store(out.dir);
    if (!store) std::abort();
    out.store = *store;
    // A stream creates no folders, so provider-store must exist by this point. The temporary
    // stream closes at the end of the statement, so the text is written out before a lookup reads
    // it.
    std::ofstream(out.dir / "provider-store" / "state-2.json", std::ios::binary) << out.text;
    return out;
  }();
  return f;
}

void BM_ParseSameBytes(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(f.text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ParseSameBytes);

void BM_ProviderInstalled(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    // The last id the fixture adds, 1000 + 127.
    if (!provider_installed(f.dir, "vexo-1127")) state.SkipWithError("not installed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ProviderInstalled);

void BM_FindInstalledDefinition(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    // Added at i = 64, about halfway through the 128.
    auto definition = find_installed_definition(*f.store, "vexo-1064");
    if (!definition) state.SkipWithError("not found");
    benchmark::DoNotOptimize(definition);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_FindInstalledDefinition);

}  // namespace

BENCHMARK_MAIN();
