// The desktop program's window against the floor (a bare web view showing a
// static page, floor/web_view_floor.cpp), both started in the same run:
// - start-up to the first painted frame, on a first start with a new home
//   folder and on a daily start with the home folder a first start left; a
//   run's time is from the program's start to the first frame in which its
//   window shows page content (a block of its top-left corner holding more
//   than one colour: the window's own background is one colour);
// - the main window at rest: CPU and wake-ups of the program and of every
//   process below it (web and network processes, their sandboxes);
// - the main window with the personal workspace and the POHODA room window
//   also open, at rest, measured the same way: the test flavour
//   (`tesmora-e2e`) driven by WebKitWebDriver opens them by clicking their
//   ways in on the main page, as a user does (the shipped program takes no
//   automation); only the program's own process tree is counted, not the
//   driver's.
// The summary compares the program's medians with the floor's and the
// targets. Run it on a display of its own, in a private D-Bus session (one
// command line):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24"
//     build/release/bench/window_floor_bench --benchmark_repetitions=3
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "forwarding_reporter.hpp"
#include "webdriver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

constexpr int kBlockWidth = 240;
constexpr int kBlockHeight = 100;
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr auto kLimit = std::chrono::seconds(60);

// Windows close while they are asked about: their errors are missing answers.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The mapped top-level windows whose _NET_WM_PID is `pid`.
std::vector<::Window> windows_of(Display* display, pid_t pid) {
  const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  ::Window root_return, parent_return;
  ::Window* children = nullptr;
  unsigned int count = 0;
  std::vector<::Window> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count)) {
    return found;
  }
  for (unsigned int i = 0; i < count; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, children[i], net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &value) != Success || value == nullptr) {
      continue;
    }
    const bool ours = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
    XFree(value);
    XWindowAttributes attributes;
    if (ours && XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
      found.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return found;
}

// Whether the top-left block of `window` holds more than one colour.
bool shows_content(Display* display, ::Window window) {
  XImage* image = XGetImage(display, window, 0, 0, kBlockWidth, kBlockHeight, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0) & 0xFFFFFFul;
  bool mixed = false;
  for (int row = 0; row < kBlockHeight && !mixed; ++row) {
    for (int column = 0; column < kBlockWidth && !mixed; ++column) {
      mixed = (XGetPixel(image, column, row) & 0xFFFFFFul) != first;
    }
  }
  XDestroyImage(image);
  return mixed;
}

// One started program, ended with its helpers (its process group) when it
// goes.
class Started {
 public:
  // Starts `program` with HOME set to `home` (and no XDG folders of its
  // own) and waits for its first frame with page content.
  Started(const std::string& program, const std::filesystem::path& home) {
    DisplayPtr display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!display) return;
    XSetErrorHandler(&ignore_x_error);
    const auto started = Clock::now();
    pid_ = fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
      setpgid(0, 0);
      setenv("HOME", home.c_str(), 1);
      for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                               "TESMORA_WORKSPACE_DATA"}) {
        unsetenv(name);
      }
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);
    while (Clock::now() - started < kLimit) {
      bool painted = false;
      for (::Window window : windows_of(display.get(), pid_)) painted = painted || shows_content(display.get(), window);
      if (painted) {
        first_frame_ = std::chrono::duration<double>(Clock::now() - started).count();
        return;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // ended before it painted
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(kPoll);
    }
  }
  ~Started() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // The web processes see their parent gone and end by themselves; give
    // them a moment so they do not weigh on the next run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  pid_t pid() const { return pid_; }
  // Seconds from the start to the first frame with page content; none when
  // it never showed any.
  std::optional<double> first_frame() const { return first_frame_; }

 private:
  pid_t pid_ = -1;
  std::optional<double> first_frame_;
};

// What the kernel counts for a process and every process below it (the web
// and network processes, their sandboxes): CPU ticks of each process and
// context switches of each thread, a switch being a wake-up of a thread after
// it slept (voluntary) or was preempted.
struct TreeCounts {
  std::map<pid_t, unsigned long long> ticks;   // process -> utime + stime
  std::map<pid_t, long long> switches;         // thread -> switches
};

TreeCounts tree_counts(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  TreeCounts counts;
  for (pid_t pid : tree) {
    const std::filesystem::path folder = "/proc/" + std::to_string(pid);
    std::ifstream stat(folder / "stat");
    std::string line;
    if (std::getline(stat, line)) {
      std::istringstream rest(line.substr(line.rfind(')') + 2));
      std::string field;
      // Fields 3 to 13 come before utime (14) and stime (15).
      for (int i = 3; i <= 13; ++i) rest >> field;
      unsigned long long utime = 0, stime = 0;
      rest >> utime >> stime;
      counts.ticks[pid] = utime + stime;
    }
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(folder / "task", ec)) {
      std::ifstream status(task.path() / "status");
      long long switches = 0;
      for (std::string row; std::getline(status, row);) {
        if (row.starts_with("voluntary_ctxt_switches:") || row.starts_with("nonvoluntary_ctxt_switches:")) {
          switches += std::stoll(row.substr(row.find(':') + 1));
        }
      }
      counts.switches[std::stoi(task.path().filename().string())] = switches;
    }
  }
  return counts;
}

// What grew from `before` to `after`: a process or thread that began in
// between counts from zero; one that ended in between is not counted.
template <typename Value>
double grown(const std::map<pid_t, Value>& before, const std::map<pid_t, Value>& after) {
  double sum = 0;
  for (const auto& [id, value] : after) {
    const auto it = before.find(id);
    sum += static_cast<double>(value - (it == before.end() ? Value{} : it->second));
  }
  return sum;
}

// The process of `program` (by its executable) that runs below this one; -1
// when there is none.
pid_t started_below_us(const std::string& program) {
  std::error_code ec;
  const auto wanted = std::filesystem::canonical(program, ec);
  std::map<pid_t, pid_t> parent;
  std::vector<pid_t> running;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = std::stoi(name);
    parent[pid] = ppid;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) == wanted) running.push_back(pid);
  }
  for (pid_t pid : running) {
    for (pid_t up = parent[pid]; up > 1; up = parent[up]) {
      if (up == getpid()) return pid;
    }
  }
  return -1;
}

std::filesystem::path new_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "window-start-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void measure(benchmark::State& state, const std::string& program, bool first_start) {
  std::filesystem::path home;
  if (!first_start) {
    home = new_home();
    if (!Started(program, home).first_frame()) state.SkipWithError("the program showed no page on its first start");
  }
  for (auto _ : state) {
    if (first_start) {
      state.PauseTiming();
      home = new_home();
      state.ResumeTiming();
    }
    auto seconds = Started(program, home).first_frame();
    if (!seconds) {
      state.SkipWithError("the program showed no page");
      break;
    }
    state.SetIterationTime(*seconds);
    if (first_start) std::filesystem::remove_all(home);
  }
  if (!first_start) std::filesystem::remove_all(home);
}

// One iteration at rest: 10 s to settle, then state.range(0) seconds of the
// CPU seconds (per 120 s) and the wake-ups a second of `pid` and its helpers.
void measure_rest(benchmark::State& state, pid_t pid) {
  const auto span = std::chrono::seconds(state.range(0));
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const TreeCounts before = tree_counts(pid);
  std::this_thread::sleep_for(span);
  const TreeCounts after = tree_counts(pid);
  const double seconds = static_cast<double>(span.count());
  state.SetIterationTime(seconds);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  state.counters["cpu_s_per_120s"] = grown(before.ticks, after.ticks) / ticks * 120.0 / seconds;
  state.counters["wakeups_per_s"] = grown(before.switches, after.switches) / seconds;
}

// The main window at rest after a daily start.
void at_rest(benchmark::State& state, const std::string& program) {
  const std::filesystem::path home = new_home();
  if (!Started(program, home).first_frame()) state.SkipWithError("the program showed no page on its first start");
  for (auto _ : state) {
    Started running(program, home);
    if (!running.first_frame()) {
      state.SkipWithError("the program showed no page");
      break;
    }
    measure_rest(state, running.pid());
  }
  std::filesystem::remove_all(home);
}

// Whether `selector` matches in the driver's current window (false while a
// page is still changing).
bool page_has(tesmora::testing::WebDriver& driver, const std::string& selector) {
  const auto answer = driver.execute_async("arguments[1](document.querySelector(arguments[0]) !== null)",
                                           nlohmann::json::array({selector}));
  return answer.ok() && answer.value == true;
}

bool wait_for(tesmora::testing::WebDriver& driver, const std::string& selector) {
  for (const auto until = Clock::now() + kLimit; Clock::now() < until; std::this_thread::sleep_for(kPoll * 10)) {
    if (page_has(driver, selector)) return true;
  }
  return false;
}

// Clicks the main page's way into a window of its own, switches the driver
// to the new window and waits there for `shows`; the driver goes back to the
// main window after. False when no window opened or it never showed `shows`.
bool open_window(tesmora::testing::WebDriver& driver, const std::string& button, const std::string& shows) {
  const nlohmann::json main_window = driver.get("/window").value;
  const auto before = driver.window_handles();
  if (driver.execute_async("const b = document.querySelector(arguments[0]); if (b) b.click(); arguments[1](!!b)",
                           nlohmann::json::array({button}))
          .value != true) {
    return false;
  }
  std::string added;
  for (const auto until = Clock::now() + kLimit; added.empty() && Clock::now() < until;
       std::this_thread::sleep_for(kPoll * 10)) {
    for (const auto& handle : driver.window_handles()) {
      if (!before.contains(handle)) added = handle;
    }
  }
  if (added.empty() || !driver.post("/window", {{"handle", added}}).ok()) return false;
  const bool shown = wait_for(driver, shows);
  driver.post("/window", {{"handle", main_window}});
  return shown;
}

// The main window with the personal workspace and the POHODA room window
// open, at rest after a daily start, in the test flavour.
void windows_at_rest(benchmark::State& state) {
  const std::filesystem::path home = new_home();
  const std::map<std::string, std::string> environment = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_STATE_HOME", (home / ".local/state").string()},
      {"TESMORA_WORKSPACE_DATA", ""},
      // The test flavour keeps compositing for WebKitWebDriver's screenshots,
      // which this benchmark takes none of: its pages are drawn as the
      // shipped program draws them.
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
  const auto start = [&](tesmora::testing::WebDriver& driver) {
    driver.start_session(TESMORA_E2E_PROGRAM, {});
    driver.post("/timeouts", {{"script", 30000}, {"pageLoad", 30000}});
    return wait_for(driver, "main.connector-room[data-ready=\"1\"]");
  };
  try {
    {  // the first start
      tesmora::testing::WebDriver driver(environment);
      if (!start(driver)) state.SkipWithError("the program showed no main page on its first start");
    }
    for (auto _ : state) {
      tesmora::testing::WebDriver driver(environment);
      if (!start(driver)) {
        state.SkipWithError("the program showed no main page");
        break;
      }
      if (!open_window(driver, "[name=\"nav-spaces\"]", "main.personal-workspace[data-ready=\"1\"]") ||
          !open_window(driver, "[name=\"nav-pohoda\"]", ".pohoda-host")) {
        state.SkipWithError("the personal workspace or the POHODA room did not open");
        break;
      }
      // The driver's scripts leave the engine collecting garbage in the pages
      // they ran in for a long while after; each page is loaded again (the
      // driver's own command, no script) so that none of that is counted.
      bool reloaded = true;
      for (const auto& handle : driver.window_handles()) {
        reloaded = reloaded && driver.post("/window", {{"handle", handle}}).ok() &&
                   driver.post("/refresh", nlohmann::json::object()).ok();
      }
      if (!reloaded) {
        state.SkipWithError("a window could not be loaded again");
        break;
      }
      const pid_t program = started_below_us(TESMORA_E2E_PROGRAM);
      if (program < 0) {
        state.SkipWithError("the program's process was not found");
        break;
      }
      measure_rest(state, program);
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
  std::filesystem::remove_all(home);
}

const std::string kFloor = TESMORA_FLOOR_PROGRAM;
const std::string kProgram = TESMORA_DESKTOP_PROGRAM;

void BM_FloorFirstStart(benchmark::State& state) { measure(state, kFloor, true); }
void BM_FloorDailyStart(benchmark::State& state) { measure(state, kFloor, false); }
void BM_ProgramFirstStart(benchmark::State& state) { measure(state, kProgram, true); }
void BM_ProgramDailyStart(benchmark::State& state) { measure(state, kProgram, false); }

BENCHMARK(BM_FloorFirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FloorDailyStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProgramFirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProgramDailyStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// At rest: 120 s as the targets are set; 20 s for a quicker look.
void BM_FloorAtRest(benchmark::State& state) { at_rest(state, kFloor); }
void BM_ProgramAtRest(benchmark::State& state) { at_rest(state, kProgram); }
BENCHMARK(BM_FloorAtRest)->Arg(120)->Arg(20)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ProgramAtRest)->Arg(120)->Arg(20)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
void BM_ProgramWindowsAtRest(benchmark::State& state) { windows_at_rest(state); }
BENCHMARK(BM_ProgramWindowsAtRest)->Arg(120)->Arg(20)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Keeps every run's time per benchmark and prints the medians against the
// floor's and the targets.
class Summary final : public tesmora::bench::ForwardingReporter {
 public:
  void print() {
    const auto floor_first = median("BM_FloorFirstStart");
    const auto floor_daily = median("BM_FloorDailyStart");
    const auto first = median("BM_ProgramFirstStart");
    const auto daily = median("BM_ProgramDailyStart");
    std::FILE* out = summary_stream();
    for (const auto& [span, runs] : rest_) {
      const auto floor = runs.find("BM_FloorAtRest");
      if (floor == runs.end()) continue;
      const auto [floor_cpu, floor_wakeups] = floor->second;
      std::fprintf(out, "\nat rest for %s s, per 120 s of CPU and wake-ups a second:\n", span.c_str());
      std::fprintf(out, "  floor %.3f s, %.1f/s\n", floor_cpu, floor_wakeups);
      if (const auto program = runs.find("BM_ProgramAtRest"); program != runs.end()) {
        const auto [cpu, wakeups] = program->second;
        std::fprintf(out, "  main window: %.3f s, %.1f/s; CPU %.2fx the floor's (target <= 2x): %s; "
                     "wake-ups (target <= 2/s): %s\n", cpu, wakeups, floor_cpu > 0 ? cpu / floor_cpu : 0.0,
                     cpu <= 2 * floor_cpu ? "met" : "not met", wakeups <= 2 ? "met" : "not met");
      }
      if (const auto windows = runs.find("BM_ProgramWindowsAtRest"); windows != runs.end()) {
        const auto [cpu, wakeups] = windows->second;
        std::fprintf(out, "  with the personal workspace and the POHODA room: %.3f s, %.1f/s; CPU %.2fx the "
                     "floor's, wake-ups %.1fx (target <= 5/s): %s\n", cpu, wakeups,
                     floor_cpu > 0 ? cpu / floor_cpu : 0.0, floor_wakeups > 0 ? wakeups / floor_wakeups : 0.0,
                     wakeups <= 5 ? "met" : "not met");
      }
    }
    if (!floor_first || !floor_daily || !first || !daily) {
      std::fprintf(out, "\nfirst painted frame: not every start was measured\n");
      return;
    }
    std::fprintf(out, "\nfirst painted frame, medians:\n");
    std::fprintf(out, "  floor:   first start %.3f s, daily start %.3f s (first start costs %+.3f s)\n",
                 *floor_first, *floor_daily, *floor_first - *floor_daily);
    std::fprintf(out, "  program: first start %.3f s, daily start %.3f s (first start costs %+.3f s)\n", *first,
                 *daily, *first - *daily);
    std::fprintf(out, "  first start: floor %+.3f s (target <= +0.300 s): %s\n", *first - *floor_first,
                 *first - *floor_first <= 0.3 ? "met" : "not met");
    std::fprintf(out, "  daily start: floor %+.3f s (target <= +0.200 s): %s\n", *daily - *floor_daily,
                 *daily - *floor_daily <= 0.2 ? "met" : "not met");
  }

 protected:
  // Every run's time, or only the medians when the flags report aggregates
  // alone.
  void keep(const Run& run) override {
    if (run.error_occurred) return;
    const double seconds = run.GetAdjustedRealTime() / 1000.0;  // ms to s
    if (run.run_type == Run::RT_Iteration) times_[run.run_name.function_name].push_back(seconds);
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
      medians_[run.run_name.function_name] = seconds;
    }
    // At rest: the counters of the last run, or their median.
    if (run.counters.contains("wakeups_per_s") &&
        (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
      rest_[run.run_name.args][run.run_name.function_name] = {run.counters.at("cpu_s_per_120s").value,
                                                              run.counters.at("wakeups_per_s").value};
    }
  }

 private:
  std::optional<double> median(const std::string& name) {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    return tesmora::bench::median_of(times_[name]);
  }
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
  // seconds at rest -> benchmark -> (CPU seconds per 120 s, wake-ups a second)
  std::map<std::string, std::map<std::string, std::pair<double, double>>> rest_;
};

}  // namespace

int main(int argc, char** argv) {
  Summary summary;
  return tesmora::bench::run_benchmarks(argc, argv, summary, [&] { summary.print(); });
}
