// The scan of a local POHODA results folder.
//
// 1. A results-only scan of 20 settled response packs of 1 MiB each (no
//    prepared batch, so each is reconciled to "no batch") beside reading the
//    same files with read_file_prefix and previewing them with
//    preview_pohoda_xml: the scan (listing, checks, digests, reconciliation,
//    state) should stay within 1.3 times the bare read and preview.
// 2. The same scan of a results folder of 100,000 files beside one of 200:
//    a listing reads at most 201 entries, so the large folder should cost
//    within 2 times the small one.
// The workspaces are built once in a temporary folder and removed at exit.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "workspace/pohoda/pohoda_actions.hpp"
#include "workspace/pohoda/pohoda_files.hpp"
#include "workspace/pohoda/pohoda_preview.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tesmora::workspace::Workspace;

constexpr int kResponseFiles = 20;
constexpr std::size_t kResponseBytes = 1'048'576;

std::string ns(std::string_view prefix, std::string_view uri) {
  return " xmlns:" + std::string(prefix) + "=\"" + std::string(uri) + "\"";
}

// A response pack of exactly `size` bytes: `items` items with a note of
// `note_bytes`, then padding.
std::string response_pack(int number, int item_count, std::size_t note_bytes, std::size_t size) {
  const std::string head = "<rsp:responsePack version=\"2.0\" id=\"R-" + std::to_string(number) +
                           "\" state=\"ok\" ico=\"12345678\"" +
                           ns("rsp", tesmora::workspace::kPohodaResponseNamespace) + ">";
  const std::string tail = "</rsp:responsePack>";
  std::string items;
  for (int i = 1; i <= item_count; ++i) {
    items += "<rsp:responsePackItem id=\"" + std::to_string(i) + "\" state=\"ok\"><rsp:note>" +
             std::string(note_bytes, 'x') + "</rsp:note></rsp:responsePackItem>";
  }
  std::string pack = head + items;
  if (pack.size() + tail.size() > size) throw std::runtime_error("pack too large");
  pack += std::string(size - pack.size() - tail.size(), ' ');
  return pack + tail;
}

void write_settled(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto when = std::chrono::system_clock::now() - std::chrono::minutes(5);
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
}

// A workspace whose sync room has its default exchange folder configured.
class Room {
 public:
  explicit Room(const fs::path& dir) {
    auto ws = Workspace::open(dir);
    if (!ws) throw std::runtime_error("open failed");
    ws_ = *ws;
    auto room = tesmora::workspace::create_sync_room(*ws_);
    if (!room) throw std::runtime_error("setup failed");
    room_id_ = (*room)["room_id"].get<std::string>();
    auto state = tesmora::workspace::handle_pohoda_local_action(
        *ws_, room_id_, "tavrimeno/pohoda/local/configure",
        json{{"use_default", true}, {"company_ico", "12345678"}, {"accounting_year", 2026}});
    if (!state) throw std::runtime_error("configure failed");
    results_ = fs::path((*state)["root"].get<std::string>()) / tesmora::workspace::kPohodaIncoming;
  }

  const fs::path& results() const { return results_; }

  bool scan() {
    auto reply = tesmora::workspace::handle_pohoda_local_action(*ws_, room_id_, "tavrimeno/pohoda/local/scan",
                                                                json{{"results_only", true}});
    benchmark::DoNotOptimize(reply);
    return reply.has_value();
  }

 private:
  std::shared_ptr<Workspace> ws_;
  std::string room_id_;
  fs::path results_;
};

class Fixture {
 public:
  Fixture() : responses_(root_ / "responses"), small_(root_ / "small"), large_(root_ / "large") {
    for (int i = 0; i < kResponseFiles; ++i) {
      const fs::path path = responses_.results() / ("response-" + std::to_string(i) + ".xml");
      write_settled(path, response_pack(i, 1000, 960, kResponseBytes));
      paths_.push_back(path);
    }
    fill(small_, 200);
    fill(large_, 100'000);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Room& responses() { return responses_; }
  Room& small() { return small_; }
  Room& large() { return large_; }
  const std::vector<fs::path>& paths() const { return paths_; }

 private:
  // `count` settled response packs of 1 KiB.
  static void fill(Room& room, int count) {
    for (int i = 0; i < count; ++i) {
      write_settled(room.results() / ("r-" + std::to_string(i) + ".xml"), response_pack(i, 1, 100, 1024));
    }
  }

  static fs::path make_root() {
    fs::path root = fs::temp_directory_path() / ("tesmora-scan-bench-" + tesmora::random_id().value().substr(0, 12));
    fs::create_directories(root);
    return root;
  }

  fs::path root_ = make_root();
  Room responses_;
  Room small_;
  Room large_;
  std::vector<fs::path> paths_;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_ResultsOnlyScan(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    if (!f.responses().scan()) state.SkipWithError("scan failed");
  }
}
BENCHMARK(BM_ResultsOnlyScan)->Unit(benchmark::kMillisecond);

void BM_ReadAndPreview(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    for (const auto& path : f.paths()) {
      auto read = tesmora::platform::read_file_prefix(path, tesmora::workspace::kMaxPohodaOriginalBytes + 1);
      if (read.status != tesmora::platform::FilePrefix::Status::read) state.SkipWithError("read failed");
      auto preview = tesmora::workspace::preview_pohoda_xml(read.bytes);
      if (!preview) state.SkipWithError("preview failed");
      benchmark::DoNotOptimize(preview);
    }
  }
}
BENCHMARK(BM_ReadAndPreview)->Unit(benchmark::kMillisecond);

void BM_ScanOf200Files(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    if (!f.small().scan()) state.SkipWithError("scan failed");
  }
}
BENCHMARK(BM_ScanOf200Files)->Unit(benchmark::kMillisecond);

void BM_ScanOf100000Files(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    if (!f.large().scan()) state.SkipWithError("scan failed");
  }
}
BENCHMARK(BM_ScanOf100000Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
