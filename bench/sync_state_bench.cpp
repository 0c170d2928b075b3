// Reading and writing a sync.json of 64 MiB, the largest the sync store
// accepts: 200 workflows and as many transfers (with receipts of a few
// members, as the service sends them) as fill the rest.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "tavrimeno/sync_state.hpp"

namespace {

using tesmora::tavrimeno::SyncState;
using tesmora::tavrimeno::Transfer;
using tesmora::tavrimeno::Workflow;

constexpr std::size_t kDocumentBytes = 64u << 20;

const std::string& document() {
  static const std::string text = [] {
    SyncState state;
    for (int i = 0; i < 200; ++i) {
      Workflow w;
      w.id = std::string(64, 'a' + i % 26);
      w.name = "Klient \xc4\x8d. " + std::to_string(i);
      w.company_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
      w.accounting_year = 2026;
      w.import_folder = "/home/user/Dokumenty/export/" + std::to_string(i);
      w.importer = "money-s3-xml";
      w.export_formats = {"xml", "pdf"};
      w.from_date = "2026-01-01";
      state.workflows.push_back(std::move(w));
    }
    Transfer t;
    t.workflow_id = std::string(64, 'a');
    t.company_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    t.company_name = "Firma s.r.o.";
    t.accounting_year = 2026;
    t.direction = "import";
    t.format = "money-s3-xml";
    t.status = "imported";
    t.detail = "Waiting to transfer.\nLine \"two\"";
    t.created_at = 1'790'000'000;
    t.updated_at = 1'790'000'100;
    t.attempts = 1;
    t.server_run_id = "6a2f41a3-c54c-4d2b-8f0e-1f1c3b5e9a77";
    t.receipt = nlohmann::json::parse(
        R"({"id":"6a2f41a3-c54c-4d2b-8f0e-1f1c3b5e9a77","status":"completed","documents":[{"id":"d1","number":"FV-2026-0001","total":1234.5}],"warnings":[]})");
    std::size_t estimate = 0;
    std::size_t i = 0;
    std::string one;
    while (estimate < kDocumentBytes) {
      t.id = std::string(60, '0') + std::to_string(1000 + i % 9000);
      t.name = "faktura-" + std::to_string(i) + ".xml";
      t.fingerprint = std::string(64, 'f');
      one.clear();
      tesmora::tavrimeno::write_transfer_json(t, one);
      estimate += one.size() + 1;
      state.transfers.push_back(t);
      ++i;
    }
    std::string text = tesmora::tavrimeno::sync_state_to_json(std::move(state));
    // The spare capacity the sync store's file read leaves after the bytes,
    // so the text is read where it lies as the store's is.
    text.reserve(text.size() + tesmora::json::kInPlaceSpareBytes);
    return text;
  }();
  return text;
}

void BM_ReadSyncState(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto read = tesmora::tavrimeno::read_sync_state(text);
    if (!read) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["document_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_ReadSyncState)->Unit(benchmark::kMillisecond);

// For comparison: nlohmann's own parser and writer on the same text, which
// keep none of the strict rules.
void BM_NlohmannParseAndDump(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
    std::string out = value.dump();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NlohmannParseAndDump)->Unit(benchmark::kMillisecond);

void BM_WriteSyncState(benchmark::State& state) {
  const SyncState records = *tesmora::tavrimeno::read_sync_state(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SyncState copy = tesmora::tavrimeno::clone_sync_state(records);
    state.ResumeTiming();
    std::string text = tesmora::tavrimeno::sync_state_to_json(std::move(copy));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteSyncState)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
