#include "platform/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "platform/child_start.hpp"
#include "platform/files.hpp"
#include "platform/keeper_plan.hpp"
#include "platform/process.hpp"

namespace tesmora::platform {
namespace {

using detail::ArgumentVector;
using detail::ChildPlan;
using detail::exec_child;
using detail::make_pipe;
using detail::Pipe;
using detail::read_start_status;
using detail::wait_blocking;

constexpr std::string_view kUnitVariable = "TESMORA_PROCESS_UNIT=";

// This process's environment with the unit label of `command` in place of
// any it had; empty pointers when the command names no unit.
struct Environment {
  std::vector<std::string> storage;
  std::vector<char*> pointers;

  explicit Environment(const Command& command) {
    if (command.unit.empty()) return;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with(kUnitVariable)) storage.emplace_back(*entry);
    }
    storage.push_back(std::string(kUnitVariable) + command.unit);
    for (auto& text : storage) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  char* const* get() const { return pointers.empty() ? nullptr : pointers.data(); }
};

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool signal_pidfd(int pidfd, int sig) { return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0; }

// True when `label` is `unit` or a unit below it.
bool unit_matches(std::string_view label, std::string_view unit) {
  return label == unit || (label.starts_with(unit) && label.size() > unit.size() && label[unit.size()] == '/');
}

// True when the environment block `environ_text` carries `unit` or a unit
// below it.
bool labelled(std::string_view environ_text, std::string_view unit) {
  while (!environ_text.empty()) {
    const auto end = environ_text.find('\0');
    const auto entry = environ_text.substr(0, end);
    if (entry.starts_with(kUnitVariable)) return unit_matches(entry.substr(kUnitVariable.size()), unit);
    if (end == std::string_view::npos) break;
    environ_text.remove_prefix(end + 1);
  }
  return false;
}

// The processes labelled `unit`, each held by a pidfd that was opened
// before its environment was read and found alive after: the environment
// read was that process's.
std::vector<UniqueFd> unit_processes(std::string_view unit) {
  std::vector<UniqueFd> found;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;
    UniqueFd pidfd(open_pidfd(pid));
    if (!pidfd.valid()) continue;
    UniqueFd file(::open((it->path() / "environ").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) continue;
    std::string text;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (labelled(text, unit) && signal_pidfd(pidfd.get(), 0)) found.push_back(std::move(pidfd));
  }
  return found;
}

// Waits until every process of the pidfds `processes` has exited or `wait`
// passed; true when all have.
bool wait_exited(const std::vector<int>& processes, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::vector<struct pollfd> wanted;
  for (const int process : processes) wanted.push_back({process, POLLIN, 0});
  while (!wanted.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int ready = ::poll(wanted.data(), wanted.size(), static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno != EINTR) return false;
    std::erase_if(wanted, [](const struct pollfd& entry) { return entry.revents != 0; });
    for (auto& entry : wanted) entry.revents = 0;
    if (left.count() <= 0) break;
  }
  return wanted.empty();
}

std::vector<int> raw_fds(const std::vector<UniqueFd>& fds) {
  std::vector<int> raw;
  for (const auto& fd : fds) raw.push_back(fd.get());
  return raw;
}

// ---- The owner's side ---------------------------------------------------

// One started container as its owner holds it.
struct Container {
  pid_t keeper = -1;
  UniqueFd pidfd;     // of the keeper: readable once it exited (the container is empty)
  UniqueFd lifeline;  // write end; closing it ends the container
  std::string unit;
};

bool keeper_exited(const Container& container) {
  struct pollfd wanted {container.pidfd.get(), POLLIN, 0};
  return ::poll(&wanted, 1, 0) > 0;
}

// Reaps the keeper; it has exited or is about to.
void reap_keeper(Container& container) {
  int ignored = 0;
  if (container.keeper > 0) (void)wait_blocking(container.keeper, &ignored);
  container.keeper = -1;
}

// The process ids below `root`, each with its parent, through the kernel's
// children lists of every thread (a thread's fork is listed under it).
std::vector<std::pair<pid_t, pid_t>> descendants(pid_t root) {
  constexpr std::size_t kMostProcesses = 65536;
  std::vector<std::pair<pid_t, pid_t>> found;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty() && found.size() < kMostProcesses) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
    for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
      UniqueFd file(::open((it->path() / "children").c_str(), O_RDONLY | O_CLOEXEC));
      if (!file.valid()) continue;
      char buffer[4096];
      std::string text;
      for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t at = 0;
      while (at < text.size()) {
        const auto stop = text.find(' ', at);
        const auto word = text.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos && word.size() < 10) {
          const auto child = static_cast<pid_t>(std::stol(word));
          found.emplace_back(child, parent);
          frontier.push_back(child);
        }
        if (stop == std::string::npos) break;
        at = stop + 1;
      }
    }
  }
  return found;
}

// Sends `sig` to every living process below the keeper of `container` and
// answers the pidfds of those it reached. Each is held by a pidfd and
// checked to still be the child of the parent it was listed under, so an id
// reused meanwhile is never signalled.
std::vector<UniqueFd> signal_container(const Container& container, int sig) {
  std::vector<UniqueFd> reached;
  for (const auto& [pid, parent] : descendants(container.keeper)) {
    UniqueFd pidfd(open_pidfd(pid));
    if (!pidfd.valid()) continue;
    const auto stat = read_process_stat(static_cast<std::uint64_t>(pid));
    if (!stat || static_cast<pid_t>(stat->parent) != parent || stat->state == 'Z' || stat->state == 'X') continue;
    if (signal_pidfd(pidfd.get(), sig)) reached.push_back(std::move(pidfd));
  }
  return reached;
}

// A keeper that is stopped (a process it keeps sent it SIGSTOP) or traced
// cannot end its container, and what holds it may do so again. So this
// process kills the container's processes itself, round after round until
// none is left alive (the keeper adopts the orphans of each round even while
// it is stopped, so the next round finds them), then continues the keeper,
// which reaps them and, once its lifeline is closed, exits.
void release_held_keeper(const Container& container) {
  constexpr int kRounds = 20;
  constexpr std::chrono::milliseconds kRoundWait{50};
  for (int round = 0; round < kRounds; ++round) {
    const auto reached = signal_container(container, SIGKILL);
    if (reached.empty()) break;
    (void)wait_exited(raw_fds(reached), kRoundWait);
  }
  (void)signal_pidfd(container.pidfd.get(), SIGCONT);
}

// Waits up to `wait` until the keepers of `waited` (their lifelines closed)
// have exited, releasing any that is found stopped or traced meanwhile. True
// when all have.
bool wait_keepers_exited(const std::vector<Container*>& waited, std::chrono::milliseconds wait) {
  constexpr std::chrono::milliseconds kLook{100};
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::vector<int> running;
    for (const auto* container : waited) {
      if (!keeper_exited(*container)) running.push_back(container->pidfd.get());
    }
    if (running.empty()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (wait_exited(running, std::min(left, kLook))) return true;
    for (const auto* container : waited) {
      if (!keeper_exited(*container) && process_stopped_or_traced(static_cast<std::uint64_t>(container->keeper))) {
        release_held_keeper(*container);
      }
    }
  }
}

// The containers this process started and has not seen end; guarded by mu.
struct Containers {
  std::mutex mu;
  std::vector<std::unique_ptr<Container>> live;
};

// Never destroyed: detached runs may be ended from any thread until exit.
Containers& containers() {
  static auto* const all = new Containers;
  return *all;
}

// Reaps the keepers of containers that ended by themselves.
void forget_ended_locked(const std::lock_guard<std::mutex>&, Containers& all) {
  std::erase_if(all.live, [](std::unique_ptr<Container>& container) {
    if (!keeper_exited(*container)) return false;
    reap_keeper(*container);
    return true;
  });
}

std::vector<std::unique_ptr<Container>> take_containers(std::string_view unit) {
  auto& all = containers();
  std::lock_guard lock(all.mu);
  forget_ended_locked(lock, all);
  std::vector<std::unique_ptr<Container>> taken;
  std::erase_if(all.live, [&](std::unique_ptr<Container>& container) {
    if (!unit_matches(container->unit, unit)) return false;
    taken.push_back(std::move(container));
    return true;
  });
  return taken;
}

// How often the watcher looks at the keepers of detached runs.
constexpr std::chrono::milliseconds kWatchInterval{250};

// Runs on a thread of its own for the rest of this process once a detached
// run was started. A keeper that a process of its container stopped or
// traced is released and its container ended at once: this process is the
// only one that can, and once it is gone the container would be left to
// whatever holds the keeper.
[[noreturn]] void watch_keepers() {
  auto& all = containers();
  for (;;) {
    std::this_thread::sleep_for(kWatchInterval);
    std::lock_guard lock(all.mu);
    forget_ended_locked(lock, all);
    for (auto& container : all.live) {
      if (!process_stopped_or_traced(static_cast<std::uint64_t>(container->keeper))) continue;
      container->lifeline.close();
      release_held_keeper(*container);
    }
  }
}

void keep_container(std::unique_ptr<Container> container) {
  static std::once_flag watching;
  std::call_once(watching, [] {
    try {
      std::thread(watch_keepers).detach();
    } catch (const std::system_error&) {
      // No watcher: ending a unit still releases a held keeper.
    }
  });
  auto& all = containers();
  std::lock_guard lock(all.mu);
  forget_ended_locked(lock, all);
  all.live.push_back(std::move(container));
}

struct StartedContainer {
  std::unique_ptr<Container> container;
  UniqueFd report;  // read end; invalid when none was asked for
};

// The keeper program: tesmora-keeper in the folder of the running
// executable (the build places it beside every program that starts
// containers, the installation beside the program).
const std::string& keeper_program() {
  static const std::string path = [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (self.parent_path() / detail::kKeeperName).string();
  }();
  return path;
}

// A memory file holding `plan` (keeper_plan.hpp); invalid on failure.
UniqueFd keeper_plan_file(const Command& command, const Environment& environment) {
  detail::KeeperPlan plan;
  plan.program = command.program.string();
  plan.working_folder = command.working_folder.string();
  plan.arguments.push_back(plan.program);
  plan.arguments.insert(plan.arguments.end(), command.arguments.begin(), command.arguments.end());
  for (char* const* entry = environment.get() != nullptr ? environment.get() : environ;
       entry != nullptr && *entry != nullptr; ++entry) {
    plan.environment.emplace_back(*entry);
  }
  UniqueFd file(::memfd_create("tesmora-keeper-plan", MFD_CLOEXEC));
  if (!file.valid()) return file;
  const auto text = detail::write_keeper_plan(plan);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return UniqueFd();
    written += static_cast<std::size_t>(n);
  }
  return file;
}

// Starts `command` in a container of its own: executes the keeper program,
// which starts the program. `output` becomes the program's standard output
// (-1: /dev/null). Returns once the program was executed; the errno of a
// failed start otherwise (of the keeper's or of the program's), the keeper
// then gone.
std::expected<StartedContainer, int> start_container(const Command& command, int output, bool with_report) {
  const Environment environment(command);
  const std::string& keeper_path = keeper_program();
  if (keeper_path.empty()) return std::unexpected(ENOENT);
  // Named for what it keeps: the unit, or the program when there is none.
  ArgumentVector argv(std::string(detail::kKeeperName), {command.unit.empty() ? command.program.string() : command.unit});
  char* no_environment[] = {nullptr};
  UniqueFd plan_file = keeper_plan_file(command, environment);
  if (!plan_file.valid()) return std::unexpected(errno != 0 ? errno : EIO);
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull.valid()) return std::unexpected(errno);
  auto status = make_pipe();
  if (!status) return std::unexpected(status.error());
  auto lifeline = make_pipe();
  if (!lifeline) return std::unexpected(lifeline.error());
  std::optional<Pipe> report;
  if (with_report) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    report = std::move(*made);
  }

  // Placed on 3, 4, 5 and 6, as keeper_plan.hpp says.
  const int inherited[] = {plan_file.get(), lifeline->reader.get(), status->writer.get(),
                           report ? report->writer.get() : devnull.get()};
  static_assert(detail::kKeeperPlanFd == 3 && detail::kKeeperLifelineFd == 4 && detail::kKeeperStatusFd == 5 &&
                detail::kKeeperReportFd == 6);
  ChildPlan plan{keeper_path.c_str(),
                 argv.pointers.data(),
                 no_environment,
                 "/",
                 devnull.get(),
                 output >= 0 ? output : devnull.get(),
                 devnull.get(),
                 status->writer.get()};
  plan.inherited = inherited;
  plan.inherited_count = static_cast<int>(std::size(inherited));
  const pid_t keeper = ::fork();
  if (keeper < 0) return std::unexpected(errno);
  if (keeper == 0) exec_child(plan);

  auto container = std::make_unique<Container>();
  container->keeper = keeper;
  container->pidfd = UniqueFd(open_pidfd(keeper));
  container->lifeline = std::move(lifeline->writer);
  container->unit = command.unit;
  status->writer.close();
  lifeline->reader.close();
  if (report) report->writer.close();
  devnull.close();
  plan_file.close();

  if (const int error = read_start_status(status->reader.get()); error != 0) {
    container->lifeline.close();
    reap_keeper(*container);
    return std::unexpected(error);
  }
  if (!container->pidfd.valid()) {
    // Without a pidfd the container could not be watched: end it now.
    container->lifeline.close();
    reap_keeper(*container);
    return std::unexpected(ENOSYS);
  }
  StartedContainer started{std::move(container), {}};
  if (report) started.report = std::move(report->reader);
  return started;
}

// How long the keeper of an ended container may take to kill and reap
// everything: far more than it needs, but bounded, so a keeper that cannot
// finish (a process stuck in the kernel) is reported instead of waited for.
constexpr std::chrono::milliseconds kKeeperEndWait{5000};

// Ends the containers in `taken`: up to `settle` for them to empty by
// themselves, SIGTERM to every process and up to `grace`, then the kill.
// Counts into `ended`; a container whose keeper did not finish in time is
// kept for later and counted as remaining.
void end_containers(std::vector<std::unique_ptr<Container>> taken, std::chrono::milliseconds grace,
                    std::chrono::milliseconds settle, EndedUnit& ended) {
  const auto pidfds = [&] {
    std::vector<int> fds;
    for (const auto& container : taken) fds.push_back(container->pidfd.get());
    return fds;
  };
  const auto drop_ended = [&] {
    std::erase_if(taken, [](std::unique_ptr<Container>& container) {
      if (!keeper_exited(*container)) return false;
      reap_keeper(*container);
      return true;
    });
  };
  if (taken.empty()) return;
  if (settle.count() > 0) (void)wait_exited(pidfds(), settle);
  drop_ended();
  for (const auto& container : taken) ended.found += descendants(container->keeper).size();
  if (grace.count() > 0 && !taken.empty()) {
    for (const auto& container : taken) signal_container(*container, SIGTERM);
    (void)wait_exited(pidfds(), grace);
    drop_ended();
  }
  std::vector<Container*> waited;
  for (const auto& container : taken) {
    ended.killed += descendants(container->keeper).size();
    container->lifeline.close();
    waited.push_back(container.get());
  }
  (void)wait_keepers_exited(waited, kKeeperEndWait);
  drop_ended();
  for (auto& container : taken) {
    ended.remaining += std::max<std::size_t>(1, descendants(container->keeper).size());
    keep_container(std::move(container));
  }
}

// Ends labelled processes this process did not start (another instance of
// the program started them): SIGTERM, `grace`, then rounds of SIGKILL.
void end_labelled(std::string_view unit, std::chrono::milliseconds grace, std::chrono::milliseconds settle,
                  EndedUnit& ended) {
  constexpr int kKillRounds = 5;
  constexpr std::chrono::milliseconds kKillWait{200};
  auto processes = unit_processes(unit);
  if (!processes.empty() && settle.count() > 0) {
    (void)wait_exited(raw_fds(processes), settle);
    processes = unit_processes(unit);
  }
  ended.found += processes.size();
  if (processes.empty()) return;
  if (grace.count() > 0) {
    for (const auto& process : processes) (void)signal_pidfd(process.get(), SIGTERM);
    (void)wait_exited(raw_fds(processes), grace);
    processes = unit_processes(unit);
  }
  for (int round = 0; round < kKillRounds && !processes.empty(); ++round) {
    for (const auto& process : processes) {
      if (signal_pidfd(process.get(), SIGKILL)) ++ended.killed;
    }
    (void)wait_exited(raw_fds(processes), kKillWait);
    processes = unit_processes(unit);
  }
  ended.remaining += processes.size();
}

}  // namespace

EndedUnit end_unit(std::string_view unit, std::chrono::milliseconds grace, std::chrono::milliseconds settle) {
  EndedUnit ended;
  if (unit.empty()) return ended;
  end_containers(take_containers(unit), grace, settle, ended);
  end_labelled(unit, grace, settle, ended);
  return ended;
}

std::expected<ShortRunResult, int> run_short(const Command& command, std::chrono::milliseconds timeout,
                                             std::size_t max_output_bytes, std::chrono::milliseconds poll) {
  auto output = make_pipe();
  if (!output) return std::unexpected(output.error());
  auto started = start_container(command, output->writer.get(), /*with_report=*/true);
  output->writer.close();
  if (!started) return std::unexpected(started.error());
  Container& container = *started->container;

  // Ends the container, whatever still runs in it, and reaps its keeper.
  const auto finish = [&](ShortRunResult result) {
    container.lifeline.close();
    if (!wait_keepers_exited({&container}, kKeeperEndWait)) {
      keep_container(std::move(started->container));  // reaped by a later call
      return result;
    }
    reap_keeper(container);
    return result;
  };

  ShortRunResult result;
  const auto start = std::chrono::steady_clock::now();
  UniqueFd& reader = output->reader;
  UniqueFd& report = started->report;
  bool exited = false;
  char buffer[16384];
  for (;;) {
    struct pollfd wanted[2];
    nfds_t count = 0;
    if (reader.valid()) wanted[count++] = {reader.get(), POLLIN, 0};
    if (report.valid()) wanted[count++] = {report.get(), POLLIN, 0};
    const int ready = ::poll(wanted, count, static_cast<int>(poll.count()));
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (wanted[i].revents == 0) continue;
      if (wanted[i].fd == reader.get()) {
        const std::size_t room = max_output_bytes - result.output.size();
        const ssize_t n = ::read(reader.get(), buffer, std::min(sizeof buffer, room + 1));
        if (n > 0) {
          const auto taken = std::min(static_cast<std::size_t>(n), room);
          result.output.append(buffer, taken);
          if (static_cast<std::size_t>(n) > room) {
            result.output_cut = true;
            reader.close();
          }
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          reader.close();
        }
      } else {
        int status = 0;
        const ssize_t n = ::read(report.get(), &status, sizeof status);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        report.close();
        if (n != static_cast<ssize_t>(sizeof status)) {
          // The keeper went without a word: it was killed from outside.
          result.outcome = ShortRunResult::Outcome::wait_failed;
          return finish(std::move(result));
        }
        exited = true;
        result.exit_code = exit_code_of(status);
      }
    }
    if (exited && !reader.valid()) return finish(std::move(result));
    if (process_stopped_or_traced(static_cast<std::uint64_t>(container.keeper))) {
      // A process of the run stopped or traced its keeper.
      result.outcome = ShortRunResult::Outcome::wait_failed;
      return finish(std::move(result));
    }
    if (std::chrono::steady_clock::now() - start > timeout) {
      result.outcome = ShortRunResult::Outcome::timed_out;
      return finish(std::move(result));
    }
    // A program that is gone while something it started still holds the
    // output open: keep reading until end of file or the time-out.
  }
}

std::expected<void, int> start_detached(const Command& command) {
  auto started = start_container(command, -1, /*with_report=*/false);
  if (!started) return std::unexpected(started.error());
  keep_container(std::move(started->container));
  return {};
}

}  // namespace tesmora::platform
