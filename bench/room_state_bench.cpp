// "room/state" through the workspace dispatcher on a workspace of 200 rooms,
// the current one holding 100 messages, 100 ready files and 50 views, with
// three paired devices; against the same SQL statements (rooms, 200 latest
// messages, the message window, files, views, devices) stepped directly on
// the connection under the store lock, every column read as the overview
// reads it. Setup is not timed. Every reply is checked.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sqlite/statement.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Sets both the seeded row counts and the counts checked in each benchmark. Room i is created at
// i/1000 seconds and i%1000 milliseconds past 10:00, so room 199 gets 10:00:00.199Z and sorting by
// created_at gives a definite order.
constexpr int kRooms = 200;
// The seed puts room 0, the only room given files and views, in this space, so the request must
// name it for the counts to match.
constexpr std::string_view kCurrentSpace = "space-0000";

std::shared_ptr<tesmora::workspace::Workspace> bench_workspace() {
  // The process id keeps concurrent runs apart; a folder left under a reused id is removed first,
  // so seeding starts on an empty database.
  const fs::path folder = fs::temp_directory_path() / ("tesmora-bench-room-state-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  auto ws = tesmora::workspace::Workspace::open(folder / "ws", {}).value();
  // Held until this function returns, so the benchmarks can take the store lock afterwards.
  auto lock = ws->store().lock().value();
  auto& db = lock.connection();
  const std::string hash(64, '0');
  // Each recursive n(i) starts at 0 and stops at its bound: i<199 yields 200 rows, 0 to 199. The
  // seed messages run from 0 to 399 and i%200 gives each room two, so room 0 ends with 102.
  // Doubled braces come out of fmt as single ones, storing '{}' in the views.
  const std::string sql = fmt::format(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{rooms}-1) "
      "INSERT INTO spaces SELECT printf('space-%04d',i),printf('Space %d',i) FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{rooms}-1) "
      "INSERT INTO rooms SELECT printf('%064d',i),printf('space-%04d',i),printf('Room %d',i),"
      "printf('2026-12-01T10:00:%02d.%03dZ',i/1000,i%1000) FROM n;"
      // two messages in every room, then 100 in the current one
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<2*{rooms}-1) "
      "INSERT INTO room_messages(id,room_id,sender_id,sender_name,kind,body,created_at) "
      "SELECT 'seed-'||i,printf('%064d',i%{rooms}),'laptop','Your laptop','message','Buongiorno a tutti',"
      "'2026-12-01T10:00:00.000Z' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<99) "
      "INSERT INTO room_messages(id,room_id,sender_id,sender_name,kind,body,created_at) "
      "SELECT 'current-'||i,printf('%064d',0),'laptop','Your laptop','message',"
      "'Messaggio numero '||i||' con un poco di testo in piu','2026-12-01T11:00:00.000Z' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<99) "
      "INSERT INTO room_files(id,room_id,sender_id,sender_name,name,mime,size,sha256,status,created_at) "
      "SELECT printf('bench-file-%06d',i),printf('%064d',0),'laptop','Your laptop','report-'||i||'.pdf',"
      "'application/pdf',1000+i,'{hash}','ready',printf('2026-12-01T12:%02d:%02d.000Z',i/60,i%60) FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<49) "
      "INSERT INTO room_views SELECT printf('bench-view-%06d',i),printf('%064d',0),NULL,'View '||i,'code',"
      "'{{}}','{{}}',printf('2026-12-01T13:00:%02d.000Z',i) FROM n;"
      "INSERT INTO devices VALUES('d1','Pixel','{h1}','[\"space-0000\"]','2026-01-01T00:00:00.000Z',0),"
      "('d2','iPhone','{h2}','[\"space-0001\",\"space-0002\"]','2026-01-02T00:00:00.000Z',1),"
      "('d3','Tablet','{h3}','[\"space-0003\"]','2026-01-03T00:00:00.000Z',0);"
      "COMMIT;",
      fmt::arg("rooms", kRooms), fmt::arg("hash", hash), fmt::arg("h1", std::string(64, '1')),
      fmt::arg("h2", std::string(64, '2')), fmt::arg("h3", std::string(64, '3')));
  if (!db.execute(sql)) throw std::runtime_error("bench setup failed");
  return ws;
}

const std::shared_ptr<tesmora::workspace::Workspace>& workspace() {
  // Built once, on the first call. The library may call a benchmark function several times while
  // it settles the iteration count, and this keeps it from seeding again. Both benchmarks call it
  // before their timed loop.
  static const auto ws = bench_workspace();
  return ws;
}

void BM_RoomStateThroughDispatcher(benchmark::State& state) {
  const auto& ws = workspace();
  const std::string path = "room/state?space=" + std::string(kCurrentSpace);
  for (auto _ : state) {
    auto reply = tesmora::workspace::workspace_dispatch(ws, path, std::nullopt);
    // The current room holds 102 messages but the reply carries a window of 60. A missing key
    // reads as null with size 0, so it fails the comparison instead of throwing.
    if (!reply || (*reply)["rooms"].size() != kRooms || (*reply)["current"]["messages"].size() != 60 ||
        (*reply)["current"]["files"].size() != 100 || (*reply)["current"]["views"].size() != 50 ||
        (*reply)["devices"].size() != 3) {
      state.SkipWithError(reply ? "unexpected reply" : (reply.error().code + ": " + reply.error().message).c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
}

// Steps `stmt` to its end, reading every column as text (integers as such);
// answers the number of rows.
std::size_t drain(tesmora::sqlite::Statement& stmt) {
  std::size_t rows = 0;
  while (stmt.step().value()) {
    for (int c = 0; c < stmt.column_count(); ++c) {
      // Nulls do occur: the seeded views have no file_id.
      if (stmt.is_null(c).value()) continue;
      auto text = stmt.text(c);
      // When the text read fails, the value is read as an integer instead. DoNotOptimize keeps the
      // compiler from dropping reads whose results are otherwise unused.
      if (!text) benchmark::DoNotOptimize(stmt.integer(c));
      benchmark::DoNotOptimize(text);
    }
    ++rows;
  }
  return rows;
}

void BM_RoomStateSqlDirect(benchmark::State& state) {
  const auto& ws = workspace();
  // Gives 64 zeros, the same id the seed's printf('%064d',0) makes for room 0.
  const std::string current_room = fmt::format("{:064d}", 0);
  for (auto _ : state) {
    // Taken in each iteration, so locking is part of the measured time. The statements are
    // declared after it and therefore destroyed before it is released.
    auto lock = ws->store().lock().value();
    auto& db = lock.connection();
    std::size_t rows = 0;
    auto rooms = db.prepare("SELECT id,space_id,name FROM rooms ORDER BY created_at").value();
    std::vector<std::string> ids;
    while (rooms.step().value()) ids.push_back(rooms.text(0).value());
    // Prepared once per iteration and run again for each room.
    auto latest = db.prepare(
                        "SELECT id,sequence,sender_id,sender_name,kind,body,created_at FROM room_messages "
                        "WHERE room_id=? ORDER BY sequence DESC LIMIT 1")
                      .value();
    // SQLite refuses new bindings on a stepped statement until it is reset, hence the reset first.
    // Every room has at least two messages, so this adds 200 rows.
    for (const auto& id : ids) {
      (void)latest.reset();
      (void)latest.bind_all(id);
      rows += drain(latest);
    }
    // The inner query picks the 60 highest sequences, the outer one puts them back in ascending
    // order. Binding 0 to the second parameter makes the event filter let every message through.
    auto window = db.prepare(
                        "SELECT sequence,id,sender_id,sender_name,kind,body,created_at FROM (SELECT * FROM "
                        "room_messages m WHERE room_id=? AND (?=0 OR NOT EXISTS(SELECT 1 FROM "
                        "tavrimeno_room_events e WHERE e.message_id=m.id AND e.mobile=0)) ORDER BY sequence "
                        "DESC LIMIT 60) ORDER BY sequence")
                      .value();
    (void)window.bind_all(current_room, std::int64_t{0});
    rows += drain(window);
    // The 100 seeded files exactly fill the limit, so seeding more would not change this count.
    auto files = db.prepare(
                       "SELECT id,room_id,sender_id,sender_name,name,mime,size,sha256,status,created_at FROM "
                       "room_files WHERE room_id=? AND status='ready' ORDER BY created_at DESC LIMIT 100")
                     .value();
    (void)files.bind_all(current_room);
    rows += drain(files);
    // Seeded views are one second apart, so rowid never has to break a tie here.
    auto views = db.prepare(
                       "SELECT id,title,file_id,created_at FROM room_views WHERE room_id=? "
                       "ORDER BY created_at DESC, rowid DESC LIMIT 50")
                     .value();
    (void)views.bind_all(current_room);
    rows += drain(views);
    // The left join keeps devices without an activity row, and revoked ones are listed too, so all
    // three count.
    auto devices = db.prepare(
                         "SELECT d.id,d.name,d.spaces,d.revoked,a.last_seen FROM devices d LEFT JOIN "
                         "device_activity a ON a.device_id=d.id ORDER BY d.created_at")
                       .value();
    rows += drain(devices);
    // The total is 200 latest messages + 60 + 100 + 50 + 3 = 413; the room rows are checked
    // through ids. Changing the seed or a limit means changing this sum and the dispatcher's
    // check.
    if (ids.size() != kRooms || rows != kRooms + 60 + 100 + 50 + 3) {
      state.SkipWithError("unexpected rows");
      return;
    }
  }
}

BENCHMARK(BM_RoomStateSqlDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoomStateThroughDispatcher)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which needs external linkage.
BENCHMARK_MAIN();
