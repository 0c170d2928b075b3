// Sync room timings, each beside the plain SQL it cannot avoid:
//   - the room state ("tavrimeno/state", signed out) of a room with 100,000
//     events, against listing and parsing the 100 newest event rows with one
//     plain statement; the state should stay within twice the listing;
//   - post_transfer_events over 5,000 transfers that are all recorded
//     already (the activity task's usual pass), against 5,000 bare EXISTS
//     look-ups of their keys on one prepared statement; within twice too.
// The workspace is built once in a temporary folder and removed at exit.
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "json/strict_reader.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "tavrimeno/sync_state.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/sync_room/transfer_events.hpp"
#include "workspace/tavrimeno_room/tavrimeno_actions.hpp"
#include "workspace/workspace.hpp"

namespace {

using tesmora::workspace::Workspace;

// Must stay at least as large as kTransfers: BM_BareExistsLookups asks for keys k0 to k4999 and
// counts on add_events having inserted each of them.
constexpr int kEvents = 100'000;
constexpr int kTransfers = 5'000;

// Builds the input of the transfer pass in memory: one workflow and kTransfers transfers that
// point to it. The ids "w1" and "c1" and the year 2026 must agree between the workflow, the
// transfers and the arguments given to post_transfer_events.
tesmora::tavrimeno::SyncState transfers_state() {
  tesmora::tavrimeno::SyncState state;
  tesmora::tavrimeno::Workflow workflow;
  workflow.id = "w1";
  workflow.name = "Client A";
  workflow.company_id = "c1";
  workflow.accounting_year = 2026;
  workflow.importer = "money-s3-xml";
  state.workflows.push_back(workflow);
  for (int i = 0; i < kTransfers; ++i) {
    tesmora::tavrimeno::Transfer t;
    // Hashing the index gives each transfer its own id, the same on every run: transfer 0 gets the
    // hash of "0".
    t.id = tesmora::sha256_hex(std::to_string(i));
    t.workflow_id = "w1";
    t.company_id = "c1";
    t.accounting_year = 2026;
    t.direction = i % 2 ? "import" : "export";
    t.name = "invoice-" + std::to_string(i) + ".xml";
    t.format = "money-s3-xml";
    t.status = "imported";
    t.detail = "Processed.";
    t.attempts = 1;
    // Times rise by one per transfer, from 1,790,000,000 to 1,790,004,999, so no two are equal.
    t.updated_at = 1'790'000'000 + i;
    state.transfers.push_back(std::move(t));
  }
  return state;
}

// Holds the workspace that all four benchmarks share. The constructor's order matters: the room
// must exist before add_events can bind its id, and the first pass must finish before anything is
// timed.
class Fixture {
 public:
  Fixture() {
    auto ws = Workspace::open(root_ / "ws");
    if (!ws) throw std::runtime_error("open failed");
    ws_ = *ws;
    auto room = tesmora::workspace::create_sync_room(*ws_);
    if (!room) throw std::runtime_error("setup failed");
    room_id_ = (*room)["room_id"].get<std::string>();
    add_events();
    // The pass under test records these once; every timed pass finds them.
    if (!tesmora::workspace::post_transfer_events(*ws_, room_id_, state_, "c1", 2026)) {
      throw std::runtime_error("first pass failed");
    }
  }
  ~Fixture() {
    // Gives up the fixture's hold on the workspace before its folder is deleted; as a member it
    // would otherwise outlive the destructor's body.
    ws_.reset();
    std::error_code ec;
    // The error_code overload reports a failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(root_, ec);
  }

  std::shared_ptr<Workspace>& workspace() { return ws_; }
  const std::string& room_id() const { return room_id_; }
  const tesmora::tavrimeno::SyncState& state() const { return state_; }

 private:
  void add_events() {
    auto lock = ws_->store().lock();
    auto& db = lock->connection();
    // One transaction spans all the inserts, so the 100,000 rows share a single commit.
    auto tx = tesmora::sqlite::Transaction::begin(db, tesmora::sqlite::Transaction::Mode::immediate);
    // With no column list, the eleven values must match the table's columns in number and order.
    // Seven are bound for each row; the rest are the same throughout.
    auto insert = db.prepare("INSERT INTO tavrimeno_room_events VALUES(?,?,?,'files','info','invoice.xml',?,?,?,0,?)");
    if (!tx || !insert) throw std::runtime_error("prepare failed");
    // Every row carries the same detail, which must stay valid JSON because BM_NewestEventRows
    // parses it.
    const std::string detail =
        R"({"accounting_year":2026,"attempts":1,"company_id":"c1","detail":"Processed.","direction":"import",)"
        R"("document_id":null,"format":"money-s3-xml","receipt":{"run_id":"r1","status":"completed"},)"
        R"("status":"imported","transfer_id":"t","workflow_id":"w1"})";
    for (int i = 0; i < kEvents; ++i) {
      // The index keeps ids and keys distinct: row 7 becomes e7, k7 and m7.
      const std::string n = std::to_string(i);
      // A statement that has run must be reset before SQLite accepts new bindings.
      if (!insert->reset() ||
          !insert->bind_all("e" + n, room_id_, "k" + n, "invoice.xml: processed by Tavrimeno. " + n, detail, "m" + n,
                            tesmora::now_rfc3339()) ||
          !insert->run()) {
        throw std::runtime_error("insert failed");
      }
    }
    if (!tx->commit()) throw std::runtime_error("commit failed");
  }

  // Declared first, so the path is ready before the constructor's body opens the workspace in it.
  // The random part keeps runs from sharing a folder.
  std::filesystem::path root_ = std::filesystem::temp_directory_path() /
                                ("tesmora-room-bench-" + tesmora::random_id().value().substr(0, 12));
  std::shared_ptr<Workspace> ws_;
  std::string room_id_;
  // The first pass and every timed pass read this same state, so the timed ones bring nothing new.
  tesmora::tavrimeno::SyncState state_ = transfers_state();
};

// Built on the first call and kept until exit. Each benchmark calls this before its loop, which
// leaves the slow set-up out of the timings, even when the library calls a benchmark function
// several times.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_RoomState(benchmark::State& state) {
  auto& ws = fixture().workspace();
  for (auto _ : state) {
    // Taken inside the loop, so the cost of locking is part of each measured request.
    std::unique_lock lock(ws->connection_lock());
    auto reply = tesmora::workspace::handle_tavrimeno_action(ws, ws->data_dir(), "tavrimeno/state",
                                                             ws->connection_locked(lock), nlohmann::json::object());
    if (!reply || (*reply)["events"].size() != 100) state.SkipWithError("state failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_RoomState)->Unit(benchmark::kMicrosecond);

void BM_NewestEventRows(benchmark::State& state) {
  auto& ws = fixture().workspace();
  for (auto _ : state) {
    auto lock = ws->store().lock();
    // Prepared anew in each iteration, so the time covers preparing as well as reading. Descending
    // rowid puts the newest rows first.
    auto stmt = lock->connection().prepare(
        "SELECT id,connector,level,document,body,detail,mobile,created_at FROM tavrimeno_room_events "
        "WHERE room_id=? ORDER BY rowid DESC LIMIT 100");
    if (!stmt || !stmt->bind_all(fixture().room_id())) state.SkipWithError("prepare failed");
    std::vector<nlohmann::json> details;
    // A failed step ends the loop just as the last row does; the count of 100 below tells the two
    // apart.
    while (stmt->step().value_or(false)) {
      for (int column : {0, 1, 2, 3, 4, 7}) benchmark::DoNotOptimize(stmt->text(column));
      details.push_back(tesmora::json::parse_strict(stmt->text(5).value(), 128).value());
    }
    if (details.size() != 100) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(details);
  }
}
BENCHMARK(BM_NewestEventRows)->Unit(benchmark::kMicrosecond);

// One iteration is a whole pass over 5,000 transfers, comparable with one iteration of
// BM_BareExistsLookups.
void BM_PostRecordedTransfers(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    if (!tesmora::workspace::post_transfer_events(*f.workspace(), f.room_id(), f.state(), "c1", 2026)) {
      state.SkipWithError("pass failed");
    }
  }
}
BENCHMARK(BM_PostRecordedTransfers)->Unit(benchmark::kMillisecond);

void BM_BareExistsLookups(benchmark::State& state) {
  auto& f = fixture();
  // Keys of events that exist, so each look-up finds its row as the pass does.
  std::vector<std::string> keys;
  // Built before the loop, so making the strings is not timed.
  for (int i = 0; i < kTransfers; ++i) keys.push_back("k" + std::to_string(i));
  for (auto _ : state) {
    auto lock = f.workspace()->store().lock();
    auto stmt = lock->connection().prepare(
        "SELECT EXISTS(SELECT 1 FROM tavrimeno_room_events WHERE room_id=? AND event_key=?)");
    if (!stmt) state.SkipWithError("prepare failed");
    int found = 0;
    for (const auto& key : keys) {
      // EXISTS yields a row whether or not the key is there, so a false step here means an error,
      // not a missing key.
      if (!stmt->reset() || !stmt->bind_all(f.room_id(), key) || !stmt->step().value_or(false)) {
        state.SkipWithError("look-up failed");
        break;
      }
      // Adds 1 for a key that exists and 0 otherwise; a single missing key would leave 4,999 and
      // fail the check below.
      found += static_cast<int>(stmt->integer(0).value_or(0));
    }
    if (found != kTransfers) state.SkipWithError("keys missing");
  }
}
BENCHMARK(BM_BareExistsLookups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
