// The local POHODA state of a room with 1,000 batches of 100 invoice items,
// half of them answered, beside parsing the same `items` and `results` texts
// with nlohmann::json::parse, all parsed values kept until the round ends
// as the state keeps them: the state (query, parse, entries, summary)
// should stay within 2 times the bare parse.
// The workspace is built once in a temporary folder and removed at exit.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/pohoda/pohoda_actions.hpp"
#include "workspace/pohoda/pohoda_local.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tesmora::workspace::Workspace;

// Builds one workspace, fills its room with batch rows, and keeps in memory the same JSON texts it
// stored in the rows. One benchmark asks the workspace for the room's state, the other parses the
// kept texts, so both work on equal input. They share a single fixture that is built on first use,
// and neither writes to it, so a round does not change what the next one sees.
constexpr int kBatches = 1000;
// With 1,000 batches this gives the 100,000 items that the state's summary must report as its
// total.
constexpr int kItems = 100;

class Fixture {
 public:
  Fixture() {
    auto ws = Workspace::open(root_ / "ws");
    if (!ws) throw std::runtime_error("open failed");
    ws_ = *ws;
    auto room = tesmora::workspace::create_sync_room(*ws_);
    if (!room) throw std::runtime_error("setup failed");
    room_id_ = (*room)["room_id"].get<std::string>();
    // Held until the constructor returns, so the connection stays locked through the commit and is
    // free again before a benchmark runs.
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto& db = lock->connection();
    // One transaction around all inserts; without it SQLite would commit each row separately.
    auto tx = tesmora::sqlite::Transaction::begin(db, tesmora::sqlite::Transaction::Mode::immediate);
    if (!tx) throw std::runtime_error("begin failed");
    {
      // The enclosing block destroys this statement before the commit.
      auto insert = db.prepare(
          "INSERT INTO pohoda_local_batches(room_id,batch_id,sha256,filename,company_ico,accounting_year,items,"
          "results,created_at) VALUES(?,?,?,?,'12345678',2026,?,?,'2026-01-01T00:00:00.000Z')");
      if (!insert) throw std::runtime_error("prepare failed");
      for (int b = 0; b < kBatches; ++b) {
        json items = json::array();
        json results = json::array();
        for (int i = 0; i < kItems; ++i) {
          const std::string id = "item-" + std::to_string(b) + "-" + std::to_string(i);
          // Each inner pair starts with a string, so the JSON library builds an object here, not
          // an array of arrays. Document numbers run on across batches: batch 3, item 7 is FV-307.
          items.push_back({{"date", "2026-01-15"},
                           {"document", "FV-" + std::to_string(b * kItems + i)},
                           {"id", id},
                           {"issues", json::array()},
                           {"status", "preview"}});
          // Items 0, 2, 4 and so on get a result: 50 of 100, of which 25 (0, 4, 8...) are ok and
          // 25 (2, 6, 10...) are errors.
          if (i % 2 == 0) {
            results.push_back({{"document", "FV-" + std::to_string(b * kItems + i)},
                               {"id", id},
                               {"message", ""},
                               {"status", i % 4 == 0 ? "ok" : "error"}});
          }
        }
        // Items go in before results, so batch b owns entries 2b and 2b+1. Both are pushed before
        // the bind below refers to them, as a later push could move the strings.
        texts_.push_back(items.dump());
        texts_.push_back(results.dump());
        const std::string batch = "B-" + std::to_string(b);
        // The statement is reused, and SQLite accepts new bindings only after a reset.
        if (!insert->reset() ||
            !insert->bind_all(room_id_, batch, tesmora::sha256_hex(batch), batch + ".xml", texts_[texts_.size() - 2],
                              texts_.back()) ||
            !insert->run()) {
          throw std::runtime_error("insert failed");
        }
      }
    }
    if (!tx->commit()) throw std::runtime_error("commit failed");
  }
  ~Fixture() {
    // Lets go of the workspace before its folder is deleted; the member would otherwise last until
    // after this body.
    ws_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Workspace& workspace() { return *ws_; }
  const std::string& room_id() const { return room_id_; }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  fs::path root_ = fs::temp_directory_path() / ("tesmora-pohoda-bench-" + tesmora::random_id().value().substr(0, 12));
  std::shared_ptr<Workspace> ws_;
  std::string room_id_;
  std::vector<std::string> texts_;  // items, results of each batch
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_PohodaLocalState(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto reply = tesmora::workspace::pohoda_local_state(f.workspace(), f.room_id());
    if (!reply || (*reply)["summary"]["total"] != kBatches * kItems) state.SkipWithError("state failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_PohodaLocalState)->Unit(benchmark::kMillisecond);

void BM_ParseItemsAndResults(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Kept until the round ends, as the state document keeps every batch.
    std::vector<json> parsed;
    // Room for 2,000 values, so growth of the vector adds nothing to the timed parse.
    parsed.reserve(f.texts().size());
    for (const auto& text : f.texts()) parsed.push_back(json::parse(text));
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseItemsAndResults)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
