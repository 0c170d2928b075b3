// A 64 MiB room file uploaded and read back through the workspace request
// paths ("room/file/start", 256 "room/file/put" of 256 KiB chunks in Base64,
// "room/file/finish", 256 "room/file/get"), against the same bytes written
// and read with plain file I/O. Each put commits its own transaction (WAL,
// synchronous FULL) and the WAL is checkpointed into the database as it
// grows, so the request path syncs a few hundred times. The bench counts the
// fsync/fdatasync calls of the timed request path and runs the plain
// baseline with that same number of syncs: the file written in as many
// pieces, each followed by an fsync. Two more baselines give the range: one
// fsync at the end, and one after every 256 KiB piece. The line printed at
// the end is the request path's time over the same-syncs baseline's.
// A last baseline runs the storage the request paths sit on without them:
// the same SQL statements on the same workspace database, each chunk its own
// immediate transaction, the ordered read hashed with SHA-256 and the read by
// position, with raw bytes (no Base64, no JSON, no checks). Its ratio is the
// request paths' own share; the plain file baselines have no database.
// The upload alone is also timed as requests arrive: from each request's body
// text through the strict reader, dispatch and the answer's text
// (BM_UploadFromBodyText), and through the review server over one keep-alive
// HTTP connection (BM_UploadThroughReviewServer), both against the upload's
// statements without requests (BM_SameUploadStatementsWithoutRequests).
// Every iteration starts on a new workspace (setup not timed); the
// downloaded bytes are checked against the uploaded ones after timing.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "core/sha256_stream.hpp"
#include "json/strict_reader.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"

#include "forwarding_reporter.hpp"
#include "review_server.hpp"

// Every fsync and fdatasync of the process (SQLite's included) goes through
// these, which count the call and pass it on.
std::atomic<std::int64_t> g_syncs{0};

namespace {

template <class Fn>
Fn real_function(const char* name) {
  auto* fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
  if (fn == nullptr) std::abort();
  return fn;
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = real_function<int (*)(int)>("fsync");
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = real_function<int (*)(int)>("fdatasync");
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}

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

// Times `work(ws, back)` once per iteration, each on a new workspace with a
// room (set up and removed untimed); `work` puts the bytes it reads back in
// `back`, checked against the file's after timing. Answers the fsyncs of one
// timed iteration (rounded mean), also reported as a counter.
template <class Work>
std::int64_t time_on_new_workspaces(benchmark::State& state, const char* tag, Work&& work) {
  std::string back;
  std::int64_t syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fresh_folder(tag);
    auto ws = workspace_with_room(folder);
    back.clear();
    back.reserve(kFileBytes);
    const std::int64_t syncs_before = g_syncs.load();
    state.ResumeTiming();

    work(ws, back);

    state.PauseTiming();
    syncs += g_syncs.load() - syncs_before;
    if (back != file_bytes()) state.SkipWithError("read-back bytes differ");
    ws.reset();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  const auto iterations = std::max<std::int64_t>(1, static_cast<std::int64_t>(state.iterations()));
  const std::int64_t per_iteration = (syncs + iterations / 2) / iterations;
  state.counters["fsyncs"] = static_cast<double>(per_iteration);
  return per_iteration;
}

// Syncs per iteration of the request path, as last measured (0 before).
std::int64_t g_request_path_syncs = 0;

void BM_RoomFileThroughRequests(benchmark::State& state) {
  const auto& chunks = base64_chunks();
  const std::string sha = tesmora::sha256_hex(file_bytes());
  using WorkspacePtr = std::shared_ptr<tesmora::workspace::Workspace>;
  g_request_path_syncs = time_on_new_workspaces(state, "room", [&](const WorkspacePtr& ws, std::string& back) {
    using tesmora::workspace::workspace_dispatch;
    must(workspace_dispatch(ws, "room/file/start",
                            json{{"room_id", kRoomId}, {"file_id", kFileId}, {"name", "bench.bin"},
                                 {"size", kFileBytes}, {"sha256", sha}}));
    for (std::size_t p = 0; p < kChunks; ++p) {
      // The request data holds its own copy of the Base64 text, as the data
      // parsed from a page's message does (a braced list would copy it twice).
      json data{{"room_id", kRoomId}, {"file_id", kFileId}, {"position", p}};
      data["bytes"] = chunks[p];
      must(workspace_dispatch(ws, "room/file/put", data));
    }
    must(workspace_dispatch(ws, "room/file/finish", json{{"room_id", kRoomId}, {"file_id", kFileId}}));
    for (std::size_t p = 0; p < kChunks; ++p) {
      auto got = must(workspace_dispatch(ws, "room/file/get",
                                         json{{"room_id", kRoomId}, {"file_id", kFileId}, {"position", p}}));
      back += tesmora::base64_decode(got["bytes"].get_ref<const std::string&>()).value();
    }
  });
}

// Runs `sql` with `args` bound, or throws.
template <class... Args>
void run_sql(tesmora::sqlite::Database& db, const char* sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->bind_all(args...) || !stmt->run()) throw std::runtime_error(sql);
}

// The statements the request paths run on `db`, each in its own immediate
// transaction as there, with raw bytes; the bytes read back by position go
// to `back` (the reads left out when `read_back` is false).
void run_same_statements(tesmora::sqlite::Database& db, const std::string& sha, std::string& back,
                         benchmark::State& state, bool read_back = true) {
  using tesmora::sqlite::Transaction;
  const std::string_view bytes = file_bytes();
  const auto in_transaction = [&db](auto&& work) {
    auto tx = Transaction::begin(db, Transaction::Mode::immediate).value();
    work();
    if (!tx.commit()) throw std::runtime_error("commit");
  };
  in_transaction([&] {
    run_sql(db,
            "INSERT INTO room_files(id,room_id,sender_id,sender_name,name,mime,size,sha256,created_at) "
            "VALUES(?,?,'laptop','Laptop','bench.bin','application/octet-stream',?,?,'2026-12-16T00:00:00.000Z')",
            kFileId, kRoomId, static_cast<std::int64_t>(kFileBytes), sha);
  });
  for (std::size_t p = 0; p < kChunks; ++p) {
    in_transaction([&] {
      run_sql(db, "INSERT INTO room_file_chunks VALUES(?,?,?)", kFileId, static_cast<std::int64_t>(p),
              tesmora::sqlite::Blob{bytes.substr(p * kChunkBytes, kChunkBytes)});
    });
  }
  in_transaction([&] {
    {
      auto stmt = db.prepare("SELECT position,bytes FROM room_file_chunks WHERE file_id=? ORDER BY position");
      if (!stmt || !stmt->bind_all(kFileId)) throw std::runtime_error("select");
      tesmora::Sha256Stream digest;
      while (stmt->step().value()) digest.update(stmt->blob_view(1).value());
      if (digest.finish_hex() != sha) state.SkipWithError("digest differs");
    }
    run_sql(db, "UPDATE room_files SET status='ready' WHERE id=?", kFileId);
  });
  if (!read_back) return;
  for (std::size_t p = 0; p < kChunks; ++p) {
    in_transaction([&] {
      auto stmt = db.prepare("SELECT bytes FROM room_file_chunks WHERE file_id=? AND position=?");
      if (!stmt || !stmt->bind_all(kFileId, static_cast<std::int64_t>(p)) || !stmt->step().value()) {
        throw std::runtime_error("chunk");
      }
      back += stmt->blob_view(0).value();
    });
  }
}

void BM_SameStatementsWithoutRequests(benchmark::State& state) {
  const std::string sha = tesmora::sha256_hex(file_bytes());
  using WorkspacePtr = std::shared_ptr<tesmora::workspace::Workspace>;
  time_on_new_workspaces(state, "sql", [&](const WorkspacePtr& ws, std::string& back) {
    run_same_statements(ws->store().lock().value().connection(), sha, back, state);
  });
}

// The upload alone (start, puts, finish) as the requests arrive: each body is
// the text a page or a browser sends, read by the strict reader, dispatched,
// and the answer written out as text, as the review server and the desktop
// bridge do. The body texts are made before timing. Its floor is
// BM_SameUploadStatementsWithoutRequests.
struct UploadBodies {
  std::string start;
  std::vector<std::string> puts;
  std::string finish;
};

const UploadBodies& upload_bodies() {
  static const UploadBodies bodies = [] {
    UploadBodies b;
    b.start = json{{"room_id", kRoomId}, {"file_id", kFileId}, {"name", "bench.bin"}, {"size", kFileBytes},
                   {"sha256", tesmora::sha256_hex(file_bytes())}}
                  .dump();
    for (std::size_t p = 0; p < kChunks; ++p) {
      b.puts.push_back(
          json{{"room_id", kRoomId}, {"file_id", kFileId}, {"position", p}, {"bytes", base64_chunks()[p]}}.dump());
    }
    b.finish = json{{"room_id", kRoomId}, {"file_id", kFileId}}.dump();
    return b;
  }();
  return bodies;
}

// Reads the file back untimed, for the check after an upload.
void read_back_untimed(const std::shared_ptr<tesmora::workspace::Workspace>& ws, std::string& back,
                       benchmark::State& state) {
  state.PauseTiming();
  for (std::size_t p = 0; p < kChunks; ++p) {
    auto got = must(tesmora::workspace::workspace_dispatch(
        ws, "room/file/get", json{{"room_id", kRoomId}, {"file_id", kFileId}, {"position", p}}));
    back += tesmora::base64_decode(got["bytes"].get_ref<const std::string&>()).value();
  }
  state.ResumeTiming();
}

void BM_UploadFromBodyText(benchmark::State& state) {
  const UploadBodies& bodies = upload_bodies();
  using WorkspacePtr = std::shared_ptr<tesmora::workspace::Workspace>;
  time_on_new_workspaces(state, "text", [&](const WorkspacePtr& ws, std::string& back) {
    const auto request = [&](const char* path, const std::string& body) {
      auto data = tesmora::json::parse_strict(body, tesmora::json::kMaxRecordDepth);
      if (!data) throw std::runtime_error("unreadable body");
      auto answer = tesmora::workspace::workspace_dispatch_text(ws, path, std::move(*data));
      if (!answer) throw std::runtime_error(answer.error().code);
      benchmark::DoNotOptimize(answer->data());
    };
    request("room/file/start", bodies.start);
    for (const std::string& put : bodies.puts) request("room/file/put", put);
    request("room/file/finish", bodies.finish);
    read_back_untimed(ws, back, state);
  });
}

// The same upload through the review server: one keep-alive HTTP connection
// on loopback carries every request.
void BM_UploadThroughReviewServer(benchmark::State& state) {
  const UploadBodies& bodies = upload_bodies();
  using WorkspacePtr = std::shared_ptr<tesmora::workspace::Workspace>;
  time_on_new_workspaces(state, "http", [&](const WorkspacePtr& ws, std::string& back) {
    state.PauseTiming();
    auto server = tesmora::review::ReviewServer::start({ws, 0, std::nullopt, std::nullopt});
    if (!server) throw std::runtime_error("review server");
    httplib::Client client("127.0.0.1", (*server)->port());
    client.set_keep_alive(true);
    const httplib::Headers headers{{"X-Tesmora-Local", "1"}};
    state.ResumeTiming();
    const auto request = [&](const char* path, const std::string& body) {
      auto answer = client.Post(std::string("/api/workspace/") + path, headers, body, "application/json");
      if (!answer || answer->status != 200) throw std::runtime_error(std::string("request failed: ") + path);
    };
    request("room/file/start", bodies.start);
    for (const std::string& put : bodies.puts) request("room/file/put", put);
    request("room/file/finish", bodies.finish);
    state.PauseTiming();
    client.stop();
    server->reset();
    state.ResumeTiming();
    read_back_untimed(ws, back, state);
  });
}

void BM_SameUploadStatementsWithoutRequests(benchmark::State& state) {
  const std::string sha = tesmora::sha256_hex(file_bytes());
  using WorkspacePtr = std::shared_ptr<tesmora::workspace::Workspace>;
  time_on_new_workspaces(state, "sqlup", [&](const WorkspacePtr& ws, std::string& back) {
    run_same_statements(ws->store().lock().value().connection(), sha, back, state, /*read_back=*/false);
    read_back_untimed(ws, back, state);
  });
}

// Writes the file in `pieces` pieces of (nearly) equal size with an fsync
// after each, and reads it back in pieces of kChunkBytes.
void plain_file_io(benchmark::State& state, std::size_t pieces) {
  const std::string& bytes = file_bytes();
  std::string back;
  std::int64_t syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fresh_folder("plain");
    back.assign(kFileBytes, '\0');
    const std::int64_t syncs_before = g_syncs.load();
    state.ResumeTiming();

    {
      auto fd = tesmora::platform::create_new_file(folder / "bench.bin");
      for (std::size_t p = 0; p < pieces; ++p) {
        const std::size_t from = p * kFileBytes / pieces;
        const std::size_t to = (p + 1) * kFileBytes / pieces;
        if (!tesmora::platform::write_all(fd.get(), std::string_view(bytes).substr(from, to - from)) ||
            !tesmora::platform::sync_fd(fd.get())) {
          state.SkipWithError("write failed");
        }
      }
    }
    {
      std::ifstream in(folder / "bench.bin", std::ios::binary);
      for (std::size_t p = 0; p < kChunks; ++p) in.read(back.data() + p * kChunkBytes, kChunkBytes);
    }

    state.PauseTiming();
    syncs += g_syncs.load() - syncs_before;
    if (back != bytes) state.SkipWithError("read bytes differ");
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  state.counters["fsyncs"] =
      static_cast<double>(syncs) / std::max<double>(1, static_cast<double>(state.iterations()));
}

void BM_PlainFileIoSameSyncs(benchmark::State& state) {
  if (g_request_path_syncs <= 0) {
    state.SkipWithError("needs BM_RoomFileThroughRequests to run first");
    for (auto _ : state) {
    }
    return;
  }
  plain_file_io(state, static_cast<std::size_t>(g_request_path_syncs));
}
void BM_PlainFileIoOneSync(benchmark::State& state) { plain_file_io(state, 1); }
void BM_PlainFileIoSyncEachPiece(benchmark::State& state) { plain_file_io(state, kChunks); }

BENCHMARK(BM_RoomFileThroughRequests)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainFileIoSameSyncs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainFileIoOneSync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainFileIoSyncEachPiece)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SameStatementsWithoutRequests)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UploadFromBodyText)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UploadThroughReviewServer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SameUploadStatementsWithoutRequests)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps each benchmark's mean wall time per iteration for the ratios.
class RatioReporter : public tesmora::bench::ForwardingReporter {
 public:
  void print_ratio(const char* over, const char* path = "BM_RoomFileThroughRequests") const {
    const auto request = times_.find(path);
    const auto baseline = times_.find(over);
    if (request == times_.end() || baseline == times_.end() || baseline->second <= 0) return;
    std::fprintf(summary_stream(), "%s / %s: %.2fx\n", path, over, request->second / baseline->second);
  }

 protected:
  void keep(const Run& run) override {
    if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
      times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return tesmora::bench::run_benchmarks(argc, argv, reporter, [&] {
    reporter.print_ratio("BM_PlainFileIoSameSyncs");
    reporter.print_ratio("BM_PlainFileIoSyncEachPiece");
    reporter.print_ratio("BM_SameStatementsWithoutRequests");
    reporter.print_ratio("BM_SameUploadStatementsWithoutRequests", "BM_UploadFromBodyText");
    reporter.print_ratio("BM_SameUploadStatementsWithoutRequests", "BM_UploadThroughReviewServer");
  });
}
