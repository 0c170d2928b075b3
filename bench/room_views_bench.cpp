// The example recipe over a 10 MiB CSV room file through "room/view/run"
// (store read, Base64, the runner, a container of the Docker Engine that
// DOCKER_HOST names: scripts/view-engine starts a private one), against the
// same worker and recipe on the same input started directly with the host's
// python3 and no container. Setup (workspace,
// room, file) is not timed. The answer of every run is checked; a failed run
// stops the benchmark. A run must also stay well inside its 10 s limit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "platform/piped_process.hpp"
#include "sqlite/statement.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/rooms/room_compute.hpp"
#include "workspace/store/store.hpp"
#include "workspace/views/room_view_run.hpp"
#include "workspace/views/view_worker.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 10u << 20;
constexpr std::size_t kChunkBytes = 256u << 10;
const std::string kRoomId(64, 'a');
const std::string kFileId = "bench-sales-000000001";

const std::string& csv_bytes() {
  static const std::string csv = [] {
    std::string text = "region,amount,note\n";
    for (int i = 0; text.size() < kFileBytes; ++i) {
      text += (i % 3 == 0 ? "north," : i % 3 == 1 ? "south," : "east,") + std::to_string(i % 97) + ",row\n";
    }
    text.resize(kFileBytes);
    return text;
  }();
  return csv;
}

fs::path bench_folder() {
  static const fs::path folder = [] {
    const fs::path f = fs::temp_directory_path() / ("tesmora-bench-views-" + std::to_string(::getpid()));
    fs::remove_all(f);
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

// A workspace whose container client is the "docker" of PATH, with one room (compute
// on) holding the CSV as a ready file.
std::shared_ptr<tesmora::workspace::Workspace> workspace_with_file() {
  tesmora::workspace::WorkspaceOptions options;
  auto ws = tesmora::workspace::Workspace::open(bench_folder() / "ws", std::move(options)).value();
  {
    auto lock = ws->store().lock().value();
    auto& db = lock.connection();
    if (!db.execute("INSERT INTO spaces VALUES('bench','Bench')")) throw std::runtime_error("space");
    auto room = db.prepare("INSERT INTO rooms VALUES(?,'bench','Bench','2026-12-16T00:00:00.000Z')");
    if (!room || !room->bind_all(kRoomId) || !room->run()) throw std::runtime_error("room");
    auto file = db.prepare(
        "INSERT INTO room_files(id,room_id,sender_id,sender_name,name,mime,size,sha256,status,created_at) "
        "VALUES(?,?,'laptop','Your laptop','sales.csv','text/csv',?,?,'ready','2026-12-16T00:00:00.000Z')");
    if (!file || !file->bind_all(kFileId, kRoomId, static_cast<std::int64_t>(kFileBytes), std::string(64, '0')) ||
        !file->run()) {
      throw std::runtime_error("file");
    }
    for (std::size_t p = 0; p * kChunkBytes < kFileBytes; ++p) {
      auto chunk = db.prepare("INSERT INTO room_file_chunks(file_id,position,bytes) VALUES(?,?,?)");
      const tesmora::sqlite::Blob bytes{std::string_view(csv_bytes()).substr(p * kChunkBytes, kChunkBytes)};
      if (!chunk || !chunk->bind_all(kFileId, static_cast<std::int64_t>(p), bytes) || !chunk->run()) {
        throw std::runtime_error("chunk");
      }
    }
  }
  ws->room_compute().set_enabled(kRoomId, true);
  return ws;
}

void BM_ExampleThroughRoomViewRun(benchmark::State& state) {
  // Benchmark calls this function again for each trial, so the workspace is
  // made once.
  static const auto ws = workspace_with_file();
  const tesmora::workspace::RequestData data = json{{"room_id", kRoomId},
                                                    {"file_id", kFileId},
                                                    {"code", std::string(tesmora::views::example_recipe_source())},
                                                    {"params", json::object()}};
  for (auto _ : state) {
    auto reply = tesmora::workspace::workspace_dispatch(ws, "room/view/run", data);
    if (!reply || (*reply)["output"]["title"] != "amount by region") {
      state.SkipWithError(reply ? "unexpected title" : (reply.error().code + ": " + reply.error().message).c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
}

// The worker started directly: write the input, read the answer, wait.
void BM_ExampleWorkerDirect(benchmark::State& state) {
  const std::string text = json{{"code", std::string(tesmora::views::example_recipe_source())},
                                {"file", {{"bytes", tesmora::base64_encode(csv_bytes())}, {"name", "sales.csv"}}},
                                {"params", json::object()}}
                               .dump();
  for (auto _ : state) {
    auto child = tesmora::platform::PipedProcess::start(
        "/usr/bin/python3", {"-I", "-c", std::string(tesmora::views::view_worker_source())});
    if (!child) {
      state.SkipWithError("python3 did not start");
      return;
    }
    tesmora::platform::PipeStop stop;
    std::thread writer([&] {
      (void)tesmora::platform::write_all_to_pipe(child->input().get(), text, stop);
      child->input().close();
    });
    const auto output = tesmora::platform::read_up_to(child->output().get(), 180001, stop);
    writer.join();
    if (child->wait() != 0 || json::parse(output).value("title", "") != "amount by region") {
      state.SkipWithError("the worker failed");
      return;
    }
  }
}

BENCHMARK(BM_ExampleWorkerDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ExampleThroughRoomViewRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
