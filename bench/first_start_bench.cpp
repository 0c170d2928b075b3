// What a first start with a new home folder does more than a daily start, in
// the core: opening the workspace on a new folder (folders, database schema,
// keys in the Secret Service) against opening the folder a first open left,
// and the same for the BI store. Run it in the tests' session, which gives it
// a Secret Service of its own:
//   scripts/test-session build/release/bench/first_start_bench --benchmark_repetitions=3
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bi/vault.hpp"
#include "platform/random.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace {

namespace fs = std::filesystem;

fs::path new_folder() {
  return fs::temp_directory_path() / ("tesmora-first-start-bench-" + tesmora::random_id().value().substr(0, 12));
}

// Each run's folder is new; with `again`, it is opened once beforehand (out
// of the timed part), as a first start leaves it.
void workspace_open(benchmark::State& state, bool again) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = new_folder();
    if (again && !tesmora::workspace::Workspace::open(folder, {})) state.SkipWithError("could not open");
    state.ResumeTiming();
    auto opened = tesmora::workspace::Workspace::open(folder, {});
    if (!opened) state.SkipWithError("could not open");
    state.PauseTiming();
    opened = {};
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}

void bi_store_open(benchmark::State& state, bool again) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = new_folder();
    if (again && !tesmora::bi::open_bi_store(folder / "bi")) state.SkipWithError("could not open");
    state.ResumeTiming();
    auto opened = tesmora::bi::open_bi_store(folder / "bi");
    if (!opened) state.SkipWithError("could not open");
    state.PauseTiming();
    opened = {};
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}

void BM_WorkspaceOpenNew(benchmark::State& state) { workspace_open(state, false); }
void BM_WorkspaceOpenAgain(benchmark::State& state) { workspace_open(state, true); }
void BM_BiStoreOpenNew(benchmark::State& state) { bi_store_open(state, false); }
void BM_BiStoreOpenAgain(benchmark::State& state) { bi_store_open(state, true); }

BENCHMARK(BM_WorkspaceOpenNew)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WorkspaceOpenAgain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BiStoreOpenNew)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BiStoreOpenAgain)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
