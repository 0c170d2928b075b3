#include "platform/child_start.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesmora::platform::detail {
namespace {

// Puts `from` on `to` without the close-on-exec flag (dup2 onto the same
// number would keep the flag).
bool place_fd(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// Every descriptor from `first` up is closed at exec. The status pipe stays
// usable until then, which plain closing would not allow.
void close_others_at_exec(unsigned first) {
  if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit limit {};
  rlim_t last = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < last) {
    last = limit.rlim_cur;
  }
  for (rlim_t fd = first; fd < last; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

}  // namespace

[[noreturn]] void report_and_exit(int status_writer, int error) {
  // A short write cannot be retried meaningfully here: the parent then sees
  // fewer than sizeof(int) bytes and still knows the start failed.
  (void)!::write(status_writer, &error, sizeof error);
  ::_exit(127);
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

[[noreturn]] void exec_child(const ChildPlan& plan) {
  // Lift every source and the status pipe above the last place first, so
  // placing one cannot clobber another (this process may have closed one of
  // its standard streams, or hold a source where another is to go).
  constexpr int kMostInherited = 16;
  if (plan.inherited_count < 0 || plan.inherited_count > kMostInherited) report_and_exit(plan.status_writer, EINVAL);
  const int above = 3 + plan.inherited_count;
  const int status = ::fcntl(plan.status_writer, F_DUPFD_CLOEXEC, above);
  if (status < 0) report_and_exit(plan.status_writer, errno);
  int sources[3 + kMostInherited];
  const int standard[3] = {plan.input, plan.output, plan.error_output};
  for (int i = 0; i < above; ++i) {
    sources[i] = ::fcntl(i < 3 ? standard[i] : plan.inherited[i - 3], F_DUPFD_CLOEXEC, above);
    if (sources[i] < 0) report_and_exit(status, errno);
  }
  for (int i = 0; i < above; ++i) {
    if (!place_fd(sources[i], i)) report_and_exit(status, errno);
  }
  close_others_at_exec(static_cast<unsigned>(above));
  reset_signals();
  if (plan.working_folder != nullptr && ::chdir(plan.working_folder) != 0) report_and_exit(status, errno);
  if (plan.envp != nullptr) {
    ::execve(plan.program, plan.argv, plan.envp);
  } else {
    ::execv(plan.program, plan.argv);
  }
  report_and_exit(status, errno);
}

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

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

ArgumentVector::ArgumentVector(std::string program, const std::vector<std::string>& arguments) {
  storage.push_back(std::move(program));
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  for (auto& text : storage) pointers.push_back(text.data());
  pointers.push_back(nullptr);
}

std::expected<pid_t, int> start_child(ChildPlan plan) {
  auto status = make_pipe();
  if (!status) return std::unexpected(status.error());
  plan.status_writer = status->writer.get();
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(errno);
  if (child == 0) exec_child(plan);
  status->writer.close();
  if (const int error = read_start_status(status->reader.get()); error != 0) {
    int ignored = 0;
    (void)wait_blocking(child, &ignored);
    return std::unexpected(error);
  }
  return child;
}

}  // namespace tesmora::platform::detail
