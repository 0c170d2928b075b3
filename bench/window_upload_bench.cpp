// A 32 MiB file uploaded into a room through the real main window, driven
// by WebKitWebDriver (the test flavour `tesmora-e2e`), against the bridge
// alone, both in the same run:
// - upload: the file picked through the room page's file input, as a user
//   does it; from the input's change to the page's notice that the room
//   stored the file (page time);
// - bridge only: the same 128 chunks of 256 KiB, Base64 texts made before the
//   clock starts, sent straight through the page's bridge call with the
//   start, put and finish requests the page sends, one chunk in flight at a
//   time, no file read and no progress shown; the upload's counters also
//   split it at the first progress the page shows (after the start request);
// - the main thread's largest lateness during the upload, from the program's
//   lateness log (TESMORA_E2E_LATENESS_LOG: a main-loop timeout due every
//   10 ms notes each run 2 ms or more late).
// The counters give both times, their ratio and the lateness; the summary
// compares the medians with the targets. Run it on a display of its own, in
// a private D-Bus session (one command line):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24 -noreset"
//     build/release/bench/window_upload_bench --benchmark_repetitions=3
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "forwarding_reporter.hpp"
#include "program_run.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using tesmora::testing::TempDir;
using tesmora::testing::WebDriver;

constexpr std::size_t kFileBytes = 32u * 1024 * 1024;
constexpr std::size_t kChunk = 262144;
const std::string kRoomPage = "tesmora://localhost/workspace.html?view=room";

// Microseconds of the monotonic clock g_get_monotonic_time reads.
long long monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string file_bytes() {
  std::string bytes(kFileBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// The largest lateness (ms) the log holds for runs between `from` and `to`.
double max_lateness_ms(const fs::path& log, long long from, long long to) {
  std::ifstream in(log);
  long long at = 0, late = 0, largest = 0;
  while (in >> at >> late) {
    if (at >= from && at <= to) largest = std::max(largest, late);
  }
  return static_cast<double>(largest) / 1000.0;
}

// Waits in the page (up to the script time-out) for `selector` to read `text`.
bool page_shows(WebDriver& driver, const std::string& selector, const std::string& text) {
  return driver.run(R"JS(
    const [selector, text, done] = arguments;
    const found = () => [...document.querySelectorAll(selector)].some((node) => node.textContent.trim() === text);
    if (found()) return done(true);
    const observer = new MutationObserver(() => { if (found()) { observer.disconnect(); done(true); } });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  )JS", nlohmann::json::array({selector, text})) == true;
}

struct UploadRun {
  double upload_s = 0;
  double before_start_s = 0;  // of the upload: from the pick to the first progress shown
  double sending_s = 0;       // of the upload: from the first progress shown to the end
  double bridge_only_s = 0;
  double max_late_ms = 0;
};

// One program, one room: the upload through the page, then the bridge alone.
UploadRun run_once() {
  TempDir folders;
  const fs::path lateness_log = folders / "lateness.log";
  WebDriver driver({{"XDG_DATA_HOME", (folders / "data").string()},
                    {"XDG_CONFIG_HOME", (folders / "config").string()},
                    {"HOME", (folders / "home").string()},
                    {"TESMORA_WORKSPACE_DATA", (folders / "ws").string()},
                    {"TESMORA_E2E_LATENESS_LOG", lateness_log.string()},
                    // The shipped program keeps the page's IndexedDB on disk,
                    // where the upload queue holds the picked file itself.
                    {"TESMORA_E2E_WEBSITE_DATA", "1"},
                    // The test flavour keeps compositing for WebKitWebDriver's
                    // screenshots, which this benchmark takes none of: the page
                    // is drawn as the shipped program draws it.
                    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}});
  driver.start_session(TESMORA_E2E_PROGRAM, {});
  driver.post("/timeouts", {{"script", 300000}, {"pageLoad", 30000}});
  if (!driver.post("/url", {{"url", kRoomPage}}).ok()) throw std::runtime_error("the room page did not load");
  const auto created = tesmora::testing::invoke(
      driver, "workspace_request",
      {{"path", "room/create"}, {"data", {{"space_id", "personal"}, {"name", "Uploads"}}}});
  if (!created.contains("ok")) throw std::runtime_error("no room: " + created.dump());
  const std::string room_id = created["ok"]["room"]["id"];
  if (!page_shows(driver, ".room-list li[aria-current] .room-name", "Uploads")) {
    throw std::runtime_error("the room page does not show the room");
  }

  const std::string bytes = file_bytes();
  const fs::path picked = folders / "Ledger 32 MiB.bin";
  tesmora::testing::write_file(picked, bytes);

  // (a) The page notes the pick and the notice that ends it.
  driver.run(R"JS(
    const done = arguments[arguments.length - 1];
    window.__upload = {};
    document.addEventListener('change', () => { window.__upload.start = performance.now(); }, true);
    const observer = new MutationObserver(() => {
      // The first progress shown splits the upload: reading, hashing,
      // queueing and the start request before it; sending the chunks after.
      if (window.__upload.sending === undefined && document.querySelector('.room-files p.progress')) {
        window.__upload.sending = performance.now();
      }
      const notice = document.querySelector('.room-files .notice');
      if (notice && notice.textContent.trim() === 'File stored in the room.' && window.__upload.start !== undefined) {
        window.__upload.end = performance.now();
        observer.disconnect();
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    done(true);
  )JS");
  auto input = driver.post("/element", {{"using", "css selector"}, {"value", ".room-files input[type=\"file\"]"}});
  if (!input.ok()) throw std::runtime_error("no file input: " + input.value.dump());
  const std::string element = input.value.begin().value().get<std::string>();
  const long long from = monotonic_us();
  if (!driver.post("/element/" + element + "/value", {{"text", picked.string()}}).ok()) {
    throw std::runtime_error("the file could not be picked");
  }
  const nlohmann::json upload = driver.run(R"JS(
    const done = arguments[arguments.length - 1];
    const u = window.__upload;
    const wait = () => u.end !== undefined
      ? done({ total: u.end - u.start, before: u.sending - u.start, sending: u.end - u.sending })
      : setTimeout(wait, 5);
    wait();
  )JS");
  const long long to = monotonic_us();
  if (!upload.is_object() || !upload["total"].is_number() || !upload["before"].is_number() ||
      !upload["sending"].is_number()) {
    throw std::runtime_error("the upload did not end: " + upload.dump());
  }

  // (b) The same chunks through the bridge alone.
  const nlohmann::json bridge = driver.run(R"JS(
    const [roomId, size, chunk, done] = arguments;
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 1) bytes[i] = (i * 131 + Math.floor(i / 7)) & 0xff;
    const texts = [];
    for (let at = 0; at < size; at += chunk) {
      const part = bytes.subarray(at, Math.min(at + chunk, size));
      let binary = '';
      for (let i = 0; i < part.length; i += 0x8000) binary += String.fromCharCode(...part.subarray(i, i + 0x8000));
      texts.push(btoa(binary));
    }
    crypto.subtle.digest('SHA-256', bytes).then(async (digest) => {
      const sha256 = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
      const request = (path, data) => window.tesmoraShell.invoke('workspace_request', { path, data });
      const fileId = crypto.randomUUID();
      const start = performance.now();
      await request('room/file/start', { room_id: roomId, file_id: fileId, name: 'Bridge only.bin', size, sha256 });
      for (let position = 0; position < texts.length; position += 1) {
        await request('room/file/put', { room_id: roomId, file_id: fileId, position, bytes: texts[position] });
      }
      await request('room/file/finish', { room_id: roomId, file_id: fileId });
      done(performance.now() - start);
    }).catch((error) => done({ error: String(error && (error.message || error.error) || error) }));
  )JS", nlohmann::json::array({room_id, kFileBytes, kChunk}));
  if (!bridge.is_number()) throw std::runtime_error("the bridge-only upload failed: " + bridge.dump());

  driver.end_session();
  return {upload["total"].get<double>() / 1000.0, upload["before"].get<double>() / 1000.0,
          upload["sending"].get<double>() / 1000.0, bridge.get<double>() / 1000.0,
          max_lateness_ms(lateness_log, from, to)};
}

void BM_RoomUpload32MiB(benchmark::State& state) {
  for (auto _ : state) {
    try {
      const UploadRun run = run_once();
      state.SetIterationTime(run.upload_s);
      state.counters["upload_s"] = run.upload_s;
      state.counters["before_start_s"] = run.before_start_s;
      state.counters["sending_s"] = run.sending_s;
      state.counters["bridge_only_s"] = run.bridge_only_s;
      state.counters["ratio"] = run.bridge_only_s > 0 ? run.upload_s / run.bridge_only_s : 0;
      state.counters["max_late_ms"] = run.max_late_ms;
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
}
BENCHMARK(BM_RoomUpload32MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps each run's counters (or their medians) and prints them against the
// targets.
class Summary final : public tesmora::bench::ForwardingReporter {
 public:
  void print() {
    std::FILE* out = summary_stream();
    const auto upload = median("upload_s");
    const auto bridge = median("bridge_only_s");
    const auto ratio = median("ratio");
    const auto late = median("max_late_ms");
    if (!upload || !bridge || !ratio || !late) {
      std::fprintf(out, "\n32 MiB upload: no run was measured\n");
      return;
    }
    std::fprintf(out, "\n32 MiB upload, medians:\n");
    std::fprintf(out, "  through the page %.3f s, bridge only %.3f s\n", *upload, *bridge);
    std::fprintf(out, "  upload %.2fx the bridge-only floor (target <= 1.3x): %s\n", *ratio,
                 *ratio <= 1.3 ? "met" : "not met");
    std::fprintf(out, "  main thread late at most %.1f ms (target <= 50 ms): %s\n", *late,
                 *late <= 50 ? "met" : "not met");
  }

 protected:
  void keep(const Run& run) override {
    if (run.error_occurred || !run.counters.contains("ratio")) return;
    for (const char* name : {"upload_s", "bridge_only_s", "ratio", "max_late_ms"}) {
      const double value = run.counters.at(name).value;
      if (run.run_type == Run::RT_Iteration) values_[name].push_back(value);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_[name] = value;
    }
  }

 private:
  std::optional<double> median(const std::string& name) {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    return tesmora::bench::median_of(values_[name]);
  }
  std::map<std::string, std::vector<double>> values_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  Summary summary;
  return tesmora::bench::run_benchmarks(argc, argv, summary, [&] { summary.print(); });
}
