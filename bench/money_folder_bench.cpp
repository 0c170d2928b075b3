// Money S3 exchange folder timings, each beside what it cannot avoid:
//   - a scan of 20 settled 5 MiB originals against reading and hashing the
//     same files in-process; the scan should stay within 1.5 times that;
//   - a scan of an incoming folder of 100,000 entries that are no XML
//     against one of 200 such entries; the entry bound should keep the two
//     within 1.5 times of each other.
// The workspaces are built once in a temporary folder and removed at exit.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "platform/local_files.hpp"
#include "platform/random.hpp"
#include "workspace/money_s3/money_folders.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using tesmora::workspace::Workspace;

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write failed");
}

// One workspace with its sync room and a saved exchange folder.
class Exchange {
 public:
  explicit Exchange(const fs::path& folder) {
    auto ws = Workspace::open(folder);
    if (!ws) throw std::runtime_error("open failed");
    ws_ = *ws;
    auto room = tesmora::workspace::create_sync_room(*ws_);
    if (!room) throw std::runtime_error("setup failed");
    room_id_ = (*room)["room_id"].get<std::string>();
    auto saved = tesmora::workspace::save_money_folder_request(*ws_, tesmora::platform::system_local_files(),
                                                               room_id_, nlohmann::json{{"use_default", true}});
    if (!saved) throw std::runtime_error("save failed");
    incoming_ = (*saved)["incoming"].get<std::string>();
  }

  const fs::path& incoming() const { return incoming_; }

  // One scan; the first one records the found events, later ones find them.
  std::size_t scan() {
    auto reply = tesmora::workspace::scan_money_folder(ws_->store(), tesmora::platform::system_local_files(), room_id_,
                                                       std::chrono::system_clock::now());
    if (!reply) throw std::runtime_error("scan failed");
    return (*reply)["files"].size();
  }

 private:
  std::shared_ptr<Workspace> ws_;
  std::string room_id_;
  fs::path incoming_;
};

class Fixture {
 public:
  Fixture() {
    originals_ = std::make_unique<Exchange>(root_ / "originals");
    std::string bytes(5 << 20, 'x');
    for (int i = 0; i < 20; ++i) {
      bytes[0] = static_cast<char>('a' + i);
      const fs::path path = originals_->incoming() / ("FV-" + std::to_string(i) + ".xml");
      write_bytes(path, bytes);
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    originals_->scan();
    small_ = std::make_unique<Exchange>(root_ / "small");
    large_ = std::make_unique<Exchange>(root_ / "large");
    for (int i = 0; i < 200; ++i) write_bytes(small_->incoming() / ("note-" + std::to_string(i) + ".txt"), "x");
    for (int i = 0; i < 100'000; ++i) write_bytes(large_->incoming() / ("note-" + std::to_string(i) + ".txt"), "x");
  }
  ~Fixture() {
    originals_.reset();
    small_.reset();
    large_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Exchange& originals() { return *originals_; }
  Exchange& small() { return *small_; }
  Exchange& large() { return *large_; }

 private:
  fs::path root_ = fs::temp_directory_path() / ("tesmora-money-bench-" + tesmora::random_id().value().substr(0, 12));
  std::unique_ptr<Exchange> originals_;
  std::unique_ptr<Exchange> small_;
  std::unique_ptr<Exchange> large_;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_ScanOriginals(benchmark::State& state) {
  auto& exchange = fixture().originals();
  for (auto _ : state) {
    if (exchange.scan() != 20) state.SkipWithError("originals missing");
  }
}
BENCHMARK(BM_ScanOriginals)->Unit(benchmark::kMillisecond);

void BM_ReadAndHashOriginals(benchmark::State& state) {
  auto& exchange = fixture().originals();
  auto& files = tesmora::platform::system_local_files();
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      auto read = files.read_regular_file(exchange.incoming() / ("FV-" + std::to_string(i) + ".xml"), 21 << 20);
      if (!read) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(tesmora::sha256_hex(read->bytes));
    }
  }
}
BENCHMARK(BM_ReadAndHashOriginals)->Unit(benchmark::kMillisecond);

void BM_ScanFolderOf(benchmark::State& state) {
  auto& exchange = state.range(0) == 200 ? fixture().small() : fixture().large();
  for (auto _ : state) benchmark::DoNotOptimize(exchange.scan());
}
BENCHMARK(BM_ScanFolderOf)->Arg(200)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
