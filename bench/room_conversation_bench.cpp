// Sync room conversation timings, each beside the plain SQL it cannot avoid:
//   - a conversation read ("tavrimeno/conversation/files") in a room of
//     100,000 messages, against one counting scan of the room's messages
//     (SELECT count(*) ... WHERE room_id=?); the read should stay within
//     three times the scan. Two reads are timed: the usual one, whose
//     newest 60 messages lie among the newest rows, and the worst one, a
//     conversation with no message, which must test every row of the room;
//   - the answer to "@pohoda status" over 1,000 POHODA batches of 100 items
//     each, against reading and parsing the same rows alone; within twice.
//     The answer runs in a transaction that is rolled back, so every pass
//     sees the same room.
// The workspace is built once in a temporary folder and removed at exit.
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/rooms/room_replies.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/tavrimeno_room/direct_conversation_actions.hpp"
#include "workspace/workspace.hpp"

namespace {

using nlohmann::json;
using tesmora::workspace::Workspace;

constexpr int kMessages = 100'000;
constexpr int kBatches = 1'000;
constexpr int kItemsPerBatch = 100;

class Fixture {
 public:
  Fixture() {
    auto ws = Workspace::open(root_ / "ws");
    if (!ws) throw std::runtime_error("open failed");
    ws_ = *ws;
    auto room = tesmora::workspace::create_sync_room(*ws_);
    if (!room) throw std::runtime_error("setup failed");
    room_id_ = (*room)["room_id"].get<std::string>();
    add_messages();
    add_batches();
  }
  ~Fixture() {
    ws_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::shared_ptr<Workspace>& workspace() { return ws_; }
  const std::string& room_id() const { return room_id_; }

 private:
  // One message in four is for files; the rest are other people's talk and
  // persona messages of the other connections.
  void add_messages() {
    auto lock = ws_->store().lock();
    auto& db = lock->connection();
    auto tx = tesmora::sqlite::Transaction::begin(db, tesmora::sqlite::Transaction::Mode::immediate);
    auto insert = db.prepare("INSERT INTO room_messages(id,room_id,sender_id,sender_name,kind,body,created_at) "
                             "VALUES(?,?,?,'Someone','message',?,'2026-12-01T10:00:00.000Z')");
    if (!tx || !insert) throw std::runtime_error("prepare failed");
    for (int i = 0; i < kMessages; ++i) {
      const std::string n = std::to_string(i);
      const char* sender = i % 4 == 0 ? "laptop" : i % 4 == 1 ? "tavrimeno:pohoda" : "phone-1";
      const std::string body = i % 4 == 0 ? "@Files status " + n : "Nothing for files here, message " + n;
      if (!insert->reset() || !insert->bind_all("m" + n, room_id_, sender, body) || !insert->run()) {
        throw std::runtime_error("insert failed");
      }
    }
    if (!tx->commit()) throw std::runtime_error("commit failed");
  }

  void add_batches() {
    auto lock = ws_->store().lock();
    auto& db = lock->connection();
    auto tx = tesmora::sqlite::Transaction::begin(db, tesmora::sqlite::Transaction::Mode::immediate);
    auto insert = db.prepare(
        "INSERT INTO pohoda_local_batches(room_id,batch_id,sha256,filename,company_ico,accounting_year,items,"
        "results,created_at) VALUES(?,?,'','batch.xml','12345678',2026,?,?,'2026-12-01T10:00:00.000Z')");
    if (!tx || !insert) throw std::runtime_error("prepare failed");
    for (int b = 0; b < kBatches; ++b) {
      json items = json::array();
      json results = json::array();
      for (int i = 0; i < kItemsPerBatch; ++i) {
        const std::string id = "item-" + std::to_string(b) + "-" + std::to_string(i);
        items.push_back({{"date", "2026-12-01"}, {"document", "FV" + std::to_string(i)}, {"id", id},
                         {"issues", json::array()}, {"status", "preview"}});
        // Nine results in ten, in reverse order, one in ten an error.
        if (i % 10 != 9) {
          results.insert(results.begin(), {{"document", "FV" + std::to_string(i)}, {"id", id}, {"message", ""},
                                           {"status", i % 10 == 3 ? "error" : "ok"}});
        }
      }
      if (!insert->reset() || !insert->bind_all(room_id_, "batch-" + std::to_string(b), items.dump(),
                                                results.dump()) ||
          !insert->run()) {
        throw std::runtime_error("insert failed");
      }
    }
    if (!tx->commit()) throw std::runtime_error("commit failed");
  }

  std::filesystem::path root_ = std::filesystem::temp_directory_path() /
                                ("tesmora-conversation-bench-" + tesmora::random_id().value().substr(0, 12));
  std::shared_ptr<Workspace> ws_;
  std::string room_id_;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void read_conversation(benchmark::State& state, const char* path, std::size_t expected) {
  auto& ws = fixture().workspace();
  for (auto _ : state) {
    std::unique_lock lock(ws->connection_lock());
    auto reply = tesmora::workspace::handle_direct_conversation_action(*ws, ws->connection_locked(lock), path,
                                                                       json::object());
    if (!reply || (*reply)["messages"].size() != expected) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_ConversationRead(benchmark::State& state) { read_conversation(state, "tavrimeno/conversation/files", 60); }
BENCHMARK(BM_ConversationRead)->Unit(benchmark::kMicrosecond);

void BM_EmptyConversationRead(benchmark::State& state) {
  read_conversation(state, "tavrimeno/conversation/money_s3", 0);
}
BENCHMARK(BM_EmptyConversationRead)->Unit(benchmark::kMicrosecond);

void BM_CountRoomMessages(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto lock = f.workspace()->store().lock();
    auto row = tesmora::sqlite::query_row(lock->connection(), "SELECT count(*) FROM room_messages WHERE room_id=?",
                                          f.room_id());
    if (!row || !*row || (*row)->integer(0).value_or(0) != kMessages) state.SkipWithError("count failed");
  }
}
BENCHMARK(BM_CountRoomMessages)->Unit(benchmark::kMicrosecond);

void BM_PohodaStatusAnswer(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto lock = f.workspace()->store().lock();
    auto& db = lock->connection();
    // Dropped without a commit: the answer is rolled back.
    auto tx = tesmora::sqlite::Transaction::begin(db, tesmora::sqlite::Transaction::Mode::immediate);
    if (!tx || !tesmora::workspace::answer_room_message(db, f.room_id(), "@pohoda status")) {
      state.SkipWithError("answer failed");
    }
  }
}
BENCHMARK(BM_PohodaStatusAnswer)->Unit(benchmark::kMillisecond);

void BM_ReadAndParseBatches(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto lock = f.workspace()->store().lock();
    auto stmt = lock->connection().prepare("SELECT items,results FROM pohoda_local_batches WHERE room_id=?");
    if (!stmt || !stmt->bind_all(f.room_id())) state.SkipWithError("prepare failed");
    std::size_t items = 0;
    while (stmt->step().value_or(false)) {
      const json parsed_items = json::parse(stmt->text(0).value());
      const json parsed_results = json::parse(stmt->text(1).value());
      items += parsed_items.size();
      benchmark::DoNotOptimize(parsed_results);
    }
    if (items != static_cast<std::size_t>(kBatches) * kItemsPerBatch) state.SkipWithError("rows missing");
  }
}
BENCHMARK(BM_ReadAndParseBatches)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
