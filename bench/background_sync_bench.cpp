// The background sync task's per-cycle cost when nothing is due, and the
// size a permanently failing workflow leaves in sync.json.
//
//   BM_DueWorkflowsIdle      run_due_workflows over 20 workflows that are not
//                            due and 10,000 final transfers (no request made);
//   BM_ReadSyncJsonBaseline  reading and parsing the same sync.json, the
//                            baseline of the same run (target: the pass
//                            costs at most 0.1x of it);
//   BM_OpenUnchangedStore    open_sync_store of that account as every cycle
//                            makes it, with bytes_written per open (from
//                            /proc/self/io; target 0 when nothing changed);
//   BM_YearOfFailures        525,600 one-minute failure records of one
//                            workflow, each followed by the pruning the pass
//                            does; reports the final sync.json bytes against
//                            the 64 MiB cap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tavrimeno/due_workflows.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_state.hpp"
#include "tavrimeno/sync_store.hpp"

namespace {

namespace tv = tesmora::tavrimeno;

const tv::AccountContext kAccount{tv::Environment::sandbox, "w-7", "u-1"};
constexpr std::uint64_t kNow = 1'790'000'000;

// A temporary base folder holding the account's sync store with 20 idle
// workflows and 10,000 imported transfers, made once per process.
const std::filesystem::path& base_folder() {
  static const std::filesystem::path base = [] {
    char pattern[] = "/tmp/tesmora-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    const std::filesystem::path folder(made);
    auto store = tv::open_sync_store(folder, kAccount);
    if (!store) std::abort();
    for (int i = 0; i < 20; ++i) {
      tv::Workflow w;
      w.id = tv::unique_token();
      w.name = "Klient " + std::to_string(i);
      w.company_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
      w.accounting_year = 2026;
      w.import_enabled = true;
      w.import_folder = "/home/user/Dokumenty/import/" + std::to_string(i);
      w.importer = "money-s3-xml";
      w.from_date = "2026-01-01";
      w.automatic_import = i % 2 == 0;
      w.interval_minutes = 60;
      w.last_run_at = kNow;
      w.revision = 1;
      store->state.workflows.push_back(std::move(w));
    }
    for (int i = 0; i < 10'000; ++i) {
      tv::Transfer t = tv::new_transfer(store->state.workflows[i % 20], "import",
                                        "faktura-" + std::to_string(i) + ".xml", "money-s3-xml", tv::unique_token());
      t.status = "imported";
      t.server_run_id = "6a2f41a3-c54c-4d2b-8f0e-1f1c3b5e9a77";
      store->state.transfers.push_back(std::move(t));
    }
    if (!tv::save_sync_store(*store)) std::abort();
    return folder;
  }();
  return base;
}

std::filesystem::path sync_json() {
  return base_folder() / "tavrimeno" / tv::account_scope_key(kAccount) / "sync.json";
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Bytes this process has handed to write(2) so far.
std::uint64_t bytes_written_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

void BM_DueWorkflowsIdle(benchmark::State& state) {
  auto store = tv::open_sync_store(base_folder(), kAccount);
  auto connection = tv::build_tavrimeno_connection({});
  if (!store || !connection) {
    state.SkipWithError("set-up failed");
    return;
  }
  const tv::UnixClock clock = [] { return kNow + 60; };
  for (auto _ : state) {
    auto pass = tv::run_due_workflows(*store, **connection, clock);
    if (!pass || pass->transfers.size() != 10'000) state.SkipWithError("pass failed");
    benchmark::DoNotOptimize(pass);
  }
}
BENCHMARK(BM_DueWorkflowsIdle)->Unit(benchmark::kMillisecond);

void BM_ReadSyncJsonBaseline(benchmark::State& state) {
  const auto path = sync_json();
  for (auto _ : state) {
    auto read = tv::read_sync_state(read_all(path));
    if (!read) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadSyncJsonBaseline)->Unit(benchmark::kMillisecond);

void BM_OpenUnchangedStore(benchmark::State& state) {
  (void)base_folder();
  const std::uint64_t before = bytes_written_so_far();
  for (auto _ : state) {
    auto store = tv::open_sync_store(base_folder(), kAccount);
    if (!store) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(store);
  }
  state.counters["bytes_written"] = benchmark::Counter(static_cast<double>(bytes_written_so_far() - before),
                                                       benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenUnchangedStore)->Unit(benchmark::kMillisecond);

void BM_YearOfFailures(benchmark::State& state) {
  tv::Workflow w;
  w.id = tv::unique_token();
  w.company_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  w.company_name = "Firma s.r.o.";
  w.accounting_year = 2026;
  const std::string message = "Narrow the dates or status filter to at most 5000 documents.";
  std::size_t bytes = 0;
  for (auto _ : state) {
    tv::SyncState sync;
    sync.workflows.push_back(w);
    for (int minute = 0; minute < 365 * 24 * 60; ++minute) {
      sync.transfers.push_back(tv::workflow_failure_record(w, message));
      tv::drop_old_failure_records(sync.transfers);
    }
    bytes = tv::sync_state_to_json(sync).size();
  }
  state.counters["sync_json_bytes"] = static_cast<double>(bytes);
  state.counters["cap_bytes"] = static_cast<double>(tv::kMaxSyncJsonBytes);
}
BENCHMARK(BM_YearOfFailures)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
