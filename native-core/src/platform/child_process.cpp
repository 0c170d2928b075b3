#include "platform/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "platform/files.hpp"
#include "platform/process.hpp"

namespace tesmora::platform {
namespace {

// Everything the child needs, prepared before fork: after fork in a
// threaded process only async-signal-safe calls are allowed, so nothing
// below allocates.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;  // none: this process's environment
  const char* working_folder = nullptr;
  int devnull = -1;
  int output = -1;         // becomes standard output
  int status_writer = -1;  // close-on-exec; receives errno when the start fails
};

[[noreturn]] void report_and_exit(int status_writer, int error) {
  // A short write cannot be retried meaningfully here: the parent then sees
  // fewer than sizeof(int) bytes and still knows the start failed.
  (void)!::write(status_writer, &error, sizeof error);
  ::_exit(127);
}

// Puts `from` on `to` without the close-on-exec flag (dup2 onto the same
// number would keep the flag).
bool place_fd(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// Every descriptor from 3 up is closed at exec. The status pipe stays usable
// until then, which plain closing would not allow.
void close_others_at_exec() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit limit {};
  rlim_t last = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < last) {
    last = limit.rlim_cur;
  }
  for (rlim_t fd = 3; fd < last; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // KILL/STOP refuse: fine
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the child: streams, descriptors, signals, folder, exec.
[[noreturn]] void exec_child(const ChildPlan& plan) {
  // Lift the sources above 2 first, so placing one cannot clobber another
  // when this process had closed one of its standard streams.
  const int devnull = ::fcntl(plan.devnull, F_DUPFD_CLOEXEC, 3);
  const int output = ::fcntl(plan.output, F_DUPFD_CLOEXEC, 3);
  if (devnull < 0 || output < 0) report_and_exit(plan.status_writer, errno);
  if (!place_fd(devnull, 0) || !place_fd(output, 1) || !place_fd(devnull, 2)) {
    report_and_exit(plan.status_writer, errno);
  }
  close_others_at_exec();
  reset_signals();
  if (::chdir(plan.working_folder) != 0) report_and_exit(plan.status_writer, errno);
  if (plan.envp != nullptr) {
    ::execve(plan.program, plan.argv, plan.envp);
  } else {
    ::execv(plan.program, plan.argv);
  }
  report_and_exit(plan.status_writer, errno);
}

// Reads the errno a child reports through the status pipe; 0 when the pipe
// reached end of file without one (the program was executed).
int read_start_status(int reader) {
  int error = 0;
  std::size_t got = 0;
  char* out = reinterpret_cast<char*>(&error);
  while (got < sizeof error) {
    const ssize_t n = ::read(reader, out + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return 0;
  return got == sizeof error && error != 0 ? error : EIO;
}

pid_t wait_blocking(pid_t pid, int* status) {
  pid_t got;
  do {
    got = ::waitpid(pid, status, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

struct Pipe {
  UniqueFd reader;
  UniqueFd writer;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The argument vector: storage plus the pointers execv wants.
struct ArgumentVector {
  std::vector<std::string> storage;
  std::vector<char*> pointers;

  explicit ArgumentVector(const Command& command) {
    storage.push_back(command.program.string());
    storage.insert(storage.end(), command.arguments.begin(), command.arguments.end());
    for (auto& text : storage) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
};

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

// True when the environment block `environ_text` carries `unit` or a unit
// below it.
bool labelled(std::string_view environ_text, std::string_view unit) {
  while (!environ_text.empty()) {
    const auto end = environ_text.find('\0');
    const auto entry = environ_text.substr(0, end);
    if (entry.starts_with(kUnitVariable)) {
      const auto label = entry.substr(kUnitVariable.size());
      return label == unit || (label.starts_with(unit) && label.size() > unit.size() && label[unit.size()] == '/');
    }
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

// Waits until every process of `processes` has exited or `wait` passed.
void wait_exited(const std::vector<UniqueFd>& processes, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::vector<struct pollfd> wanted;
  for (const auto& process : processes) wanted.push_back({process.get(), POLLIN, 0});
  while (!wanted.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const int ready = ::poll(wanted.data(), wanted.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return;
    std::erase_if(wanted, [](const struct pollfd& entry) { return entry.revents != 0; });
    for (auto& entry : wanted) entry.revents = 0;
  }
}

}  // namespace

EndedUnit end_unit(std::string_view unit, std::chrono::milliseconds grace, std::chrono::milliseconds settle) {
  EndedUnit ended;
  if (unit.empty()) return ended;
  constexpr int kKillRounds = 5;
  constexpr std::chrono::milliseconds kKillWait{200};
  auto processes = unit_processes(unit);
  if (!processes.empty() && settle.count() > 0) {
    wait_exited(processes, settle);
    processes = unit_processes(unit);
  }
  ended.found = processes.size();
  if (processes.empty()) return ended;
  if (grace.count() > 0) {
    for (const auto& process : processes) (void)signal_pidfd(process.get(), SIGTERM);
    wait_exited(processes, grace);
    processes = unit_processes(unit);
  }
  for (int round = 0; round < kKillRounds && !processes.empty(); ++round) {
    for (const auto& process : processes) {
      if (signal_pidfd(process.get(), SIGKILL)) ++ended.killed;
    }
    wait_exited(processes, kKillWait);
    processes = unit_processes(unit);
  }
  return ended;
}

std::expected<ShortRunResult, int> run_short(const Command& command, std::chrono::milliseconds timeout,
                                             std::size_t max_output_bytes, std::chrono::milliseconds poll) {
  ArgumentVector argv(command);
  const Environment environment(command);
  const std::string program = command.program.string();
  const std::string folder = command.working_folder.string();
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull.valid()) return std::unexpected(errno);
  auto output = make_pipe();
  if (!output) return std::unexpected(output.error());
  auto status = make_pipe();
  if (!status) return std::unexpected(status.error());

  const pid_t parent = ::getpid();
  const ChildPlan plan{program.c_str(), argv.pointers.data(), environment.get(), folder.c_str(), devnull.get(),
                       output->writer.get(), status->writer.get()};
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) {
    ::setpgid(0, 0);
    // The kernel sends SIGKILL when the thread that forked us ends, which it
    // does only after reaping us or when this whole process dies. The parent
    // may already have died before the request took effect: check again.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    exec_child(plan);
  }
  // Set here as well, so the group exists whichever side runs first.
  ::setpgid(pid, pid);
  output->writer.close();
  status->writer.close();
  devnull.close();

  if (const int error = read_start_status(status->reader.get()); error != 0) {
    int ignored = 0;
    (void)wait_blocking(pid, &ignored);
    return std::unexpected(error);
  }

  // The child is reaped only here, after its group was killed: while it
  // is a zombie its id (and so its group's) cannot be reused.
  const auto finish = [&](ShortRunResult result) {
    ::kill(-pid, SIGKILL);
    int wait_status = 0;
    if (wait_blocking(pid, &wait_status) == pid && result.outcome == ShortRunResult::Outcome::exited) {
      result.exit_code = exit_code_of(wait_status);
    }
    (void)end_unit(command.unit, std::chrono::milliseconds(0));
    return result;
  };

  ShortRunResult result;
  const auto start = std::chrono::steady_clock::now();
  UniqueFd& reader = output->reader;
  bool exited = false;
  char buffer[16384];
  for (;;) {
    if (reader.valid()) {
      struct pollfd wanted {reader.get(), POLLIN, 0};
      const int ready = ::poll(&wanted, 1, static_cast<int>(poll.count()));
      if (ready > 0) {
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
      }
    } else if (!exited) {
      ::usleep(static_cast<useconds_t>(std::chrono::microseconds(poll).count()));
    }
    if (!exited) {
      siginfo_t info{};
      const int got = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (got < 0 && errno != EINTR) {
        result.outcome = ShortRunResult::Outcome::wait_failed;
        return result;
      }
      if (got == 0 && info.si_pid == pid) exited = true;
    }
    if (exited && !reader.valid()) return finish(std::move(result));
    if (std::chrono::steady_clock::now() - start > timeout) {
      result.outcome = ShortRunResult::Outcome::timed_out;
      return finish(std::move(result));
    }
    // A process that is gone while something it started still holds the
    // output open: keep reading until end of file or the time-out.
  }
}

std::expected<void, int> start_detached(const Command& command) {
  ArgumentVector argv(command);
  const Environment environment(command);
  const std::string program = command.program.string();
  const std::string folder = command.working_folder.string();
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull.valid()) return std::unexpected(errno);
  auto status = make_pipe();
  if (!status) return std::unexpected(status.error());

  const ChildPlan plan{program.c_str(), argv.pointers.data(), environment.get(), folder.c_str(), devnull.get(),
                       devnull.get(), status->writer.get()};
  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(errno);
  if (middle == 0) {
    if (::setsid() < 0) report_and_exit(plan.status_writer, errno);
    const pid_t program_pid = ::fork();
    if (program_pid < 0) report_and_exit(plan.status_writer, errno);
    if (program_pid > 0) ::_exit(0);
    exec_child(plan);
  }
  status->writer.close();
  devnull.close();
  int ignored = 0;
  (void)wait_blocking(middle, &ignored);
  if (const int error = read_start_status(status->reader.get()); error != 0) return std::unexpected(error);
  return {};
}

}  // namespace tesmora::platform
