// tesmora-keeper: the first process of every container of processes that
// platform/child_process.cpp starts. The owner executes it with the
// descriptors and the plan platform/keeper_plan.hpp describes; it starts
// the plan's program and keeps everything that program starts until the
// container ends. A program of its own, so it holds no copy of the owner's
// memory and carries a name of its own.
//
// In order:
//   1. it makes itself non-dumpable, so a process of the same user can
//      neither ptrace it nor read its memory, and ignores the usual
//      termination signals (only the owner ends it, through the lifeline);
//   2. it moves to a process group of its own in the owner's session, so a
//      signal to the owner's group misses it, and should it be stopped when
//      the owner dies, the kernel continues it (a stopped process group
//      that loses its last parent in the session gets SIGHUP and SIGCONT);
//   3. it makes itself the child subreaper: whatever the program starts and
//      leaves (a process that forks and lets its parent exit, one that
//      leaves its session) is adopted by the keeper, never by init;
//   4. it starts the program in a session and process group of its own, so
//      `kill 0` in the program or anything it starts never reaches the
//      keeper; the program dies with the keeper should the keeper be
//      killed after all;
//   5. it reaps whatever ends below it, writes the program's wait status to
//      the report, and exits once nothing is left below it. When the
//      lifeline reaches end of file (the owner ends the container, or the
//      owner died, however it died) it kills its children, reaps one, and
//      again, until none is left: a process with SIGKILL pending can no
//      longer fork, so a fork-and-exit hopper runs out. Its exit therefore
//      means "nothing of the container runs".
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_start.hpp"
#include "platform/keeper_plan.hpp"

namespace {

using tesmora::platform::detail::ArgumentVector;
using tesmora::platform::detail::ChildPlan;
using tesmora::platform::detail::exec_child;
using tesmora::platform::detail::kKeeperLifelineFd;
using tesmora::platform::detail::kKeeperPlanFd;
using tesmora::platform::detail::kKeeperReportFd;
using tesmora::platform::detail::kKeeperStatusFd;
using tesmora::platform::detail::kMaxKeeperPlanBytes;
using tesmora::platform::detail::KeeperPlan;
using tesmora::platform::detail::read_keeper_plan;
using tesmora::platform::detail::report_and_exit;

void ignore_signal(int sig) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(sig, &ignore, nullptr);
}

// Closes every descriptor but the three given (-1 for none).
void close_all_but(int a, int b, int c) {
  int keep[3] = {a, b, c};
  std::sort(keep, keep + 3);
  unsigned next = 0;
  for (const int fd : keep) {
    if (fd < 0) continue;
    if (static_cast<unsigned>(fd) > next) ::syscall(SYS_close_range, next, static_cast<unsigned>(fd) - 1, 0U);
    next = static_cast<unsigned>(fd) + 1;
  }
  ::syscall(SYS_close_range, next, ~0U, 0U);
}

// The plan on its descriptor, which is closed after; nothing when it cannot
// be read or does not follow the format.
std::optional<KeeperPlan> read_plan() {
  struct stat info {};
  if (::fstat(kKeeperPlanFd, &info) != 0 || info.st_size < 0 ||
      static_cast<std::size_t>(info.st_size) > kMaxKeeperPlanBytes) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(kKeeperPlanFd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  ::close(kKeeperPlanFd);
  return read_keeper_plan(text);
}

// "/proc/self/task/<pid>/children": the kernel's list of the children of
// this single-threaded process, adopted orphans included.
std::string children_list_path() { return "/proc/self/task/" + std::to_string(::getpid()) + "/children"; }

// SIGKILL to every child of this process. Safe against reused ids: a child
// keeps its id until this process reaps it.
void kill_children(const char* children_path) {
  const int fd = ::open(children_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  long pid = 0;
  bool in_number = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
        in_number = true;
      } else {
        if (in_number) ::kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::close(fd);
}

void send_report(int& report, int status) {
  if (report < 0) return;
  (void)!::write(report, &status, sizeof status);
  ::close(report);
  report = -1;
}

// Kills every child, reaps one, and again, until none is left. A process
// whose parent dies is adopted by this subreaper, so each round reaches the
// next generation.
[[noreturn]] void end_container_and_exit(const char* children_path, pid_t program, int report) {
  for (;;) {
    kill_children(children_path);
    int status = 0;
    const pid_t got = ::waitpid(-1, &status, 0);
    if (got < 0 && errno == ECHILD) ::_exit(0);
    if (got == program) send_report(report, status);
  }
}

}  // namespace

int main() {
  const int status_writer = kKeeperStatusFd;
  ::prctl(PR_SET_DUMPABLE, 0);
  if (::fcntl(status_writer, F_SETFD, FD_CLOEXEC) != 0) ::_exit(127);
  // Only the owner may end the container, through the lifeline or SIGKILL.
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2}) {
    ignore_signal(sig);
  }
  if (::setpgid(0, 0) != 0) report_and_exit(status_writer, errno);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) report_and_exit(status_writer, errno);
  const auto plan = read_plan();
  if (!plan) report_and_exit(status_writer, EINVAL);

  // Everything the program's child needs, prepared before the fork.
  ArgumentVector argv(plan->arguments.front(),
                      std::vector<std::string>(plan->arguments.begin() + 1, plan->arguments.end()));
  std::vector<std::string> environment_storage = plan->environment;
  std::vector<char*> environment;
  for (auto& entry : environment_storage) environment.push_back(entry.data());
  environment.push_back(nullptr);
  const ChildPlan program_plan{plan->program.c_str(),
                               argv.pointers.data(),
                               environment.data(),
                               plan->working_folder.empty() ? nullptr : plan->working_folder.c_str(),
                               STDIN_FILENO,
                               STDOUT_FILENO,
                               STDERR_FILENO,
                               status_writer};
  const std::string children_path = children_list_path();

  sigset_t child_signal;
  ::sigemptyset(&child_signal);
  ::sigaddset(&child_signal, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_signal, nullptr);
  const int woken = ::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);
  if (woken < 0) report_and_exit(status_writer, errno);

  const pid_t keeper = ::getpid();
  const pid_t program = ::fork();
  if (program < 0) report_and_exit(status_writer, errno);
  if (program == 0) {
    // Should the keeper be killed after all, the program goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != keeper) ::_exit(127);
    if (::setsid() < 0) report_and_exit(status_writer, errno);
    exec_child(program_plan);
  }
  const int lifeline = kKeeperLifelineFd;
  int report = kKeeperReportFd;
  // The owner reads the program's output to its end: the keeper keeps no
  // copy of it, nor of the start status.
  close_all_but(lifeline, report, woken);

  for (;;) {
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(-1, &status, WNOHANG);
      if (got > 0) {
        if (got == program) send_report(report, status);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ::_exit(0);  // ECHILD: nothing of the container runs
      break;
    }
    struct pollfd wanted[2] = {{lifeline, POLLIN, 0}, {woken, POLLIN, 0}};
    if (::poll(wanted, 2, -1) < 0) continue;
    if (wanted[1].revents != 0) {
      struct signalfd_siginfo info;
      while (::read(woken, &info, sizeof info) > 0) {
      }
    }
    if (wanted[0].revents != 0) {
      char byte = 0;
      const ssize_t n = ::read(lifeline, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        end_container_and_exit(children_path.c_str(), program, report);
      }
    }
  }
}
