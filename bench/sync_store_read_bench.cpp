// The state read every sync operation starts with (open_sync_store: lock,
// read, parse, recover, keep receipts within bounds, compare) against reading
// and parsing the same sync.json alone, on a store of the size the receipt
// pruning keeps: 20 workflows of 250 transfers each, the newest 50 finished
// transfers of every workflow with a receipt of a few kilobytes, and one
// payload file per transfer. The second pair does the same on a store that
// has finished 100,000 transfers, of which opening keeps the newest whole
// and the rest folded to their fingerprints.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "platform/files.hpp"
#include "tavrimeno/sync_finished.hpp"
#include "tavrimeno/sync_receipt.hpp"
#include "tavrimeno/sync_state.hpp"
#include "tavrimeno/sync_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesmora::tavrimeno;

const AccountContext kAccount{Environment::sandbox, "w-7", "u-1"};
constexpr int kWorkflows = 20;
constexpr int kTransfersPerWorkflow = 250;

// A run record as the service answers a poll: a few members and one entry
// per imported document.
nlohmann::json run_receipt(int n) {
  nlohmann::json documents = nlohmann::json::array();
  for (int d = 0; d < 12; ++d) {
    documents.push_back({{"id", "6a2f41a3-c54c-4d2b-8f0e-" + std::to_string(100000000000 + n * 12 + d)},
                         {"number", "FV-2026-" + std::to_string(n * 12 + d)},
                         {"status", "draft"},
                         {"total", 1234.5 + d},
                         {"warnings", nlohmann::json::array({"Duplicate supplier address"})}});
  }
  return {{"run_id", "6a2f41a3-c54c-4d2b-8f0e-1f1c3b5e9a77"}, {"status", "completed"}, {"documents", documents}};
}

SyncState pruned_state() {
  SyncState state;
  for (int w = 0; w < kWorkflows; ++w) {
    Workflow workflow;
    workflow.id = std::string(63, 'a') + static_cast<char>('a' + w % 6);
    workflow.id[0] = static_cast<char>('a' + w / 6);
    workflow.name = "Klient " + std::to_string(w);
    workflow.company_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    workflow.accounting_year = 2026;
    workflow.import_folder = "/home/user/Dokumenty/import/" + std::to_string(w);
    workflow.importer = "money-s3-xml";
    workflow.export_formats = {"xml"};
    workflow.from_date = "2026-01-01";
    workflow.revision = 1;
    for (int i = 0; i < kTransfersPerWorkflow; ++i) {
      Transfer t = new_transfer(workflow, "import", "faktura-" + std::to_string(i) + ".xml", "money-s3-xml",
                                std::string(64, 'f'));
      t.status = "imported";
      t.attempts = 1;
      t.server_run_id = "6a2f41a3-c54c-4d2b-8f0e-1f1c3b5e9a77";
      if (i >= kTransfersPerWorkflow - static_cast<int>(kKeptReceiptsPerWorkflow)) t.receipt = run_receipt(i);
      state.transfers.push_back(std::move(t));
    }
    state.workflows.push_back(std::move(workflow));
  }
  return state;
}

// A store folder holding the pruned state, made once for the program.
const fs::path& base_folder() {
  static const fs::path base = [] {
    fs::path folder = fs::temp_directory_path() / ("tesmora-sync-read-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    {
      auto store = open_sync_store(folder, kAccount);
      if (!store) std::abort();
      store->state = pruned_state();
      if (!save_sync_store(*store)) std::abort();
      // One payload per upload, as a run leaves them: opening lists them.
      for (const Transfer& t : store->state.transfers) {
        auto payload = payload_path(*store, t.id);
        if (!payload || !write_file_atomically(*payload, "<x/>")) std::abort();
      }
    }
    // Opened once, as the first sync command after the writes would: the
    // store is then in the form every later opening finds.
    if (!open_sync_store(folder, kAccount)) std::abort();
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("tesmora-sync-read-bench-" + std::to_string(::getpid()))); });
    return folder;
  }();
  return base;
}

constexpr int kFinishedTransfers = 100'000;

// Years of finished imports and exports, as the opens along the way left
// them: the newest kept whole (each with its payload), the rest folded.
const fs::path& finished_base_folder() {
  static const fs::path base = [] {
    const fs::path folder = fs::temp_directory_path() / ("tesmora-sync-finished-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    auto store = open_sync_store(folder, kAccount);
    if (!store) std::abort();
    SyncState state;
    for (int w = 0; w < kWorkflows; ++w) {
      Workflow workflow;
      workflow.id = tesmora::sha256_hex("workflow " + std::to_string(w));
      workflow.name = "Klient " + std::to_string(w);
      workflow.company_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
      workflow.accounting_year = 2026;
      workflow.importer = "money-s3-xml";
      workflow.export_formats = {"xml"};
      workflow.from_date = "2026-01-01";
      workflow.revision = 1;
      state.workflows.push_back(std::move(workflow));
    }
    for (int i = 0; i < kFinishedTransfers; ++i) {
      const Workflow& workflow = state.workflows[static_cast<std::size_t>(i % kWorkflows)];
      const bool import = i % 4 != 0;
      Transfer t = new_transfer(workflow, import ? "import" : "export", "faktura-" + std::to_string(i) + ".xml",
                                import ? "money-s3-xml" : "xml", tesmora::sha256_hex(std::to_string(i)));
      t.status = import ? "imported" : "saved_locally";
      t.attempts = 1;
      if (import) t.server_run_id = "6a2f41a3-c54c-4d2b-8f0e-1f1c3b5e9a77";
      state.transfers.push_back(std::move(t));
    }
    fold_old_finished_transfers(state.transfers, state.finished);
    store->state = std::move(state);
    if (!save_sync_store(*store)) std::abort();
    for (const Transfer& t : store->state.transfers) {
      auto payload = payload_path(*store, t.id);
      if (!payload || !write_file_atomically(*payload, "<x/>")) std::abort();
    }
    std::atexit([] {
      fs::remove_all(fs::temp_directory_path() / ("tesmora-sync-finished-bench-" + std::to_string(::getpid())));
    });
    return folder;
  }();
  return base;
}

using BaseFolder = const fs::path& (*)();

fs::path state_file(BaseFolder base) { return base() / "tavrimeno" / account_scope_key(kAccount) / "sync.json"; }

void open_store(benchmark::State& state, BaseFolder store_base) {
  const fs::path base = store_base();
  for (auto _ : state) {
    auto store = open_sync_store(base, kAccount);
    if (!store) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(store);
  }
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(state_file(store_base))) / (1 << 20);
}

void read_and_parse_file_alone(benchmark::State& state, BaseFolder store_base) {
  const fs::path path = state_file(store_base);
  for (auto _ : state) {
    auto bytes = tesmora::platform::read_file_prefix(path, kMaxSyncJsonBytes + 1);
    auto parsed = read_sync_state(bytes.bytes);
    if (!parsed) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(parsed);
  }
}

void BM_OpenSyncStore(benchmark::State& state) { open_store(state, base_folder); }
BENCHMARK(BM_OpenSyncStore)->Unit(benchmark::kMillisecond);
void BM_ReadAndParseFileAlone(benchmark::State& state) { read_and_parse_file_alone(state, base_folder); }
BENCHMARK(BM_ReadAndParseFileAlone)->Unit(benchmark::kMillisecond);
void BM_OpenStoreOf100kFinished(benchmark::State& state) { open_store(state, finished_base_folder); }
BENCHMARK(BM_OpenStoreOf100kFinished)->Unit(benchmark::kMillisecond);
void BM_ReadAndParse100kFinishedFileAlone(benchmark::State& state) {
  read_and_parse_file_alone(state, finished_base_folder);
}
BENCHMARK(BM_ReadAndParse100kFinishedFileAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
