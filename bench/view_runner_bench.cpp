// A 10 MiB CSV room file through run_room_view_container with a
// pass-through "docker" (a shell script that runs the image's command with
// the host's /usr/bin/python3), against the benchmark starting the same
// worker on the same input itself: the runner's own cost (threads, pipes,
// polling every 25 ms, output checks). A second pair shows what a Docker
// Engine adds to the start of a tiny recipe: the "docker" of PATH, with the
// engine that DOCKER_HOST names (scripts/view-engine starts a private one).
// The answer of each run is checked; a failed run stops the benchmark.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "platform/piped_process.hpp"
#include "workspace/views/view_runner.hpp"
#include "workspace/views/view_worker.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using tesmora::views::run_room_view_container;

constexpr const char* kRecipe = R"(def render(data, params):
    totals = {}
    for row in data['rows']:
        totals[row['region']] = totals.get(row['region'], 0) + float(row['amount'] or 0)
    cells = ''.join('<tr><td>%s</td><td>%.2f</td></tr>' % (k, v) for k, v in sorted(totals.items()))
    return {'html': '<table>' + cells + '</table>', 'title': 'amount by region'}
)";

json csv_input() {
  std::string csv = "region,amount,note\n";
  for (int i = 0; csv.size() < (10u << 20); ++i) {
    csv += (i % 3 == 0 ? "north," : i % 3 == 1 ? "south," : "east,") + std::to_string(i % 97) + ",row\n";
  }
  csv.resize(10u << 20);
  return {{"code", kRecipe}, {"file", {{"bytes", tesmora::base64_encode(csv)}, {"name", "sales.csv"}}},
          {"params", json::object()}};
}

// A folder of this process holding a "docker" script.
fs::path docker_folder(const std::string& name, const std::string& script) {
  const fs::path folder = fs::temp_directory_path() / ("tesmora-bench-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "docker") << script;
  fs::permissions(folder / "docker", fs::perms::owner_all);
  return folder;
}

std::string pass_through() {
  static const fs::path folder = docker_folder("pass", R"(#!/bin/sh
while [ "$1" != python:3.12-alpine ]; do shift; done
shift 2
exec /usr/bin/python3 "$@"
)");
  return folder.string();
}

void run_through(benchmark::State& state, const json& input, const std::optional<std::string>& search_path) {
  for (auto _ : state) {
    auto result = run_room_view_container(input, {.search_path = search_path});
    if (!result) {
      state.SkipWithError((result.error().code + ": " + result.error().message).c_str());
      return;
    }
    benchmark::DoNotOptimize(result->html);
  }
}

// The worker started directly: write the input, read the answer, wait.
void run_directly(benchmark::State& state, const json& input) {
  const std::string text = input.dump();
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

const json& large_input() {
  static const json input = csv_input();
  return input;
}

const json& tiny_input() {
  static const json input = {{"code", "def render(d, p): return {'html': 'x', 'title': 'amount by region'}"},
                             {"file", {{"bytes", ""}, {"name", "Room material"}}},
                             {"params", json::object()}};
  return input;
}

void BM_CsvThroughRunner(benchmark::State& state) { run_through(state, large_input(), pass_through()); }
void BM_CsvWorkerDirect(benchmark::State& state) { run_directly(state, large_input()); }
void BM_TinyThroughRunner(benchmark::State& state) { run_through(state, tiny_input(), pass_through()); }
void BM_TinyThroughEngine(benchmark::State& state) { run_through(state, tiny_input(), std::nullopt); }

BENCHMARK(BM_CsvWorkerDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CsvThroughRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_TinyThroughRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_TinyThroughEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
