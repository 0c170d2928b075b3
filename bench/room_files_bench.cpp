// A 64 MiB room file uploaded and read back through the workspace request
// paths ("room/file/start", 256 "room/file/put" of 256 KiB chunks in Base64,
// "room/file/finish", 256 "room/file/get"), against the same bytes written
// and read with plain file I/O in pieces of the same size. Each put commits
// its own transaction (WAL, synchronous FULL), so the plain baseline is run
// twice: with one fsync at the end, and with an fsync after every piece.
// Every iteration starts on a new workspace (setup not timed); the
// downloaded bytes are checked against the uploaded ones after timing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "sqlite/statement.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/store.hpp"
#include "workspace/workspace.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 64u << 20;
constexpr std::size_t kChunkBytes = 256u << 10;
constexpr std::size_t kChunks = kFileBytes / kChunkBytes;
const std::string kRoomId(64, 'a');
const std::string kFileId = "bench-file-0000000001";

const std::string& file_bytes() {
  static const std::string bytes = [] {
    std::string b(kFileBytes, '\0');
    std::uint32_t state = 12345;
    for (auto& c : b) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    return b;
  }();
  return bytes;
}

const std::vector<std::string>& base64_chunks() {
  static const std::vector<std::string> chunks = [] {
    std::vector<std::string> out;
    for (std::size_t p = 0; p < kChunks; ++p) {
      out.push_back(tesmora::base64_encode(std::string_view(file_bytes()).substr(p * kChunkBytes, kChunkBytes)));
    }
    return out;
  }();
  return chunks;
}

// A new empty folder below the system's temporary folder.
fs::path fresh_folder(const char* tag) {
  static std::atomic<int> counter{0};
  auto folder = fs::temp_directory_path() /
                ("tesmora-bench-" + std::string(tag) + "-" + tesmora::random_id().value().substr(0, 12) + "-" +
                 std::to_string(counter++));
  fs::create_directories(folder);
  return folder;
}

std::shared_ptr<tesmora::workspace::Workspace> workspace_with_room(const fs::path& folder) {
  auto ws = tesmora::workspace::Workspace::open(folder / "ws").value();
  auto lock = ws->store().lock().value();
  auto& db = lock.connection();
  if (!db.execute("INSERT INTO spaces VALUES('bench','Bench')")) throw std::runtime_error("space");
  auto room = db.prepare("INSERT INTO rooms VALUES(?,'bench','Bench','2026-12-16T00:00:00.000Z')");
  if (!room || !room->bind_all(kRoomId) || !room->run()) throw std::runtime_error("room");
  return ws;
}

json must(tesmora::Result<json> reply) {
  if (!reply) throw std::runtime_error(reply.error().code + ": " + reply.error().message);
  return std::move(*reply);
}

void BM_RoomFileThroughRequests(benchmark::State& state) {
  const auto& chunks = base64_chunks();
  const std::string sha = tesmora::sha256_hex(file_bytes());
  std::string back;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fresh_folder("room");
    auto ws = workspace_with_room(folder);
    back.clear();
    back.reserve(kFileBytes);
    state.ResumeTiming();

    using tesmora::workspace::workspace_dispatch;
    must(workspace_dispatch(ws, "room/file/start",
                            json{{"room_id", kRoomId}, {"file_id", kFileId}, {"name", "bench.bin"},
                                 {"size", kFileBytes}, {"sha256", sha}}));
    for (std::size_t p = 0; p < kChunks; ++p) {
      must(workspace_dispatch(ws, "room/file/put",
                              json{{"room_id", kRoomId}, {"file_id", kFileId}, {"position", p}, {"bytes", chunks[p]}}));
    }
    must(workspace_dispatch(ws, "room/file/finish", json{{"room_id", kRoomId}, {"file_id", kFileId}}));
    for (std::size_t p = 0; p < kChunks; ++p) {
      auto got = must(workspace_dispatch(ws, "room/file/get",
                                         json{{"room_id", kRoomId}, {"file_id", kFileId}, {"position", p}}));
      back += tesmora::base64_decode(got["bytes"].get_ref<const std::string&>()).value();
    }

    state.PauseTiming();
    if (back != file_bytes()) state.SkipWithError("downloaded bytes differ");
    ws.reset();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// Writes the file in pieces of kChunkBytes (fsync after each when
// `sync_each`, else once at the end) and reads it back in the same pieces.
void plain_file_io(benchmark::State& state, bool sync_each) {
  const std::string& bytes = file_bytes();
  std::string back;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fresh_folder("plain");
    back.assign(kFileBytes, '\0');
    state.ResumeTiming();

    {
      auto fd = tesmora::platform::create_new_file(folder / "bench.bin");
      for (std::size_t p = 0; p < kChunks; ++p) {
        if (!tesmora::platform::write_all(fd.get(), std::string_view(bytes).substr(p * kChunkBytes, kChunkBytes)) ||
            (sync_each && !tesmora::platform::sync_fd(fd.get()))) {
          state.SkipWithError("write failed");
        }
      }
      if (!sync_each && !tesmora::platform::sync_fd(fd.get())) state.SkipWithError("sync failed");
    }
    {
      std::ifstream in(folder / "bench.bin", std::ios::binary);
      for (std::size_t p = 0; p < kChunks; ++p) in.read(back.data() + p * kChunkBytes, kChunkBytes);
    }

    state.PauseTiming();
    if (back != bytes) state.SkipWithError("read bytes differ");
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_PlainFileIoOneSync(benchmark::State& state) { plain_file_io(state, false); }
void BM_PlainFileIoSyncEachPiece(benchmark::State& state) { plain_file_io(state, true); }

BENCHMARK(BM_RoomFileThroughRequests)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainFileIoOneSync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainFileIoSyncEachPiece)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
