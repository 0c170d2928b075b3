// Scanning and hashing an import folder of 500 files of 1 MiB each, as a
// preview or run does (scan_import_folder: metadata, stable read, SHA-256),
// next to `sha256sum` and `openssl dgst -sha256` over the same files, so the
// engine's overhead over plain hashing tools shows (OpenSSL's SHA-256 uses the
// CPU's SHA instructions: that is the floor). The folder is made once in the
// temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/local_files.hpp"
#include "tavrimeno/sync_local_files.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 500;
constexpr std::size_t kFileBytes = 1u << 20;

const fs::path& folder() {
  static const fs::path path = [] {
    fs::path dir = fs::temp_directory_path() / "tesmora-sync-scan-bench";
    fs::create_directories(dir);
    std::string content(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = dir / ("invoice-" + std::to_string(i) + ".xml");
      if (fs::exists(file) && fs::file_size(file) == kFileBytes) continue;
      for (std::size_t b = 0; b < content.size(); ++b) content[b] = static_cast<char>((b * 31 + i) & 0xff);
      std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
      fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    return dir;
  }();
  return path;
}

void ScanImportFolder(benchmark::State& state) {
  tesmora::tavrimeno::Workflow workflow;
  workflow.import_enabled = true;
  workflow.import_folder = folder().string();
  workflow.importer = "money-s3-xml";
  workflow.company_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (auto _ : state) {
    auto files = tesmora::tavrimeno::scan_import_folder(tesmora::platform::system_local_files(), workflow, {},
                                                        std::chrono::system_clock::now());
    if (!files || files->size() != kFiles) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(files);
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(ScanImportFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void HashingTool(benchmark::State& state, const std::string& tool) {
  const std::string command = tool + " " + (folder() / "*.xml").string() + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("the hashing tool failed");
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK_CAPTURE(HashingTool, Sha256sum, std::string("sha256sum"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(HashingTool, OpensslDgstSha256, std::string("openssl dgst -sha256"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
