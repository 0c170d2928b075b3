#include "platform/piped_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.hpp"

extern char** environ;

namespace tesmora::platform {
namespace {

// The first executable regular file named `program` in the folders of
// `search_path`.
std::optional<std::string> find_program(std::string_view program, std::string_view search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view folder = search_path.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    std::string candidate(folder);
    candidate += '/';
    candidate += program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// posix_spawn's file actions and attributes, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool ready = false;
  SpawnSetup() {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ready = true;
  }
  ~SpawnSetup() {
    if (!ready) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::optional<PipedProcess> PipedProcess::start(std::string_view program, const std::vector<std::string>& args,
                                                const std::optional<std::string>& search_path,
                                                ChildStreams streams) {
  std::optional<std::string> path;
  if (search_path && program.find('/') == std::string_view::npos) {
    path = find_program(program, *search_path);
    if (!path) return std::nullopt;
  }
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd child_in(to_child[0]), input(to_child[1]);
  if (::pipe2(from_child, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd output(from_child[0]), child_out(from_child[1]);

  SpawnSetup setup;
  if (!setup.ready) return std::nullopt;
  // dup2 clears close-on-exec on the targets; every other descriptor goes,
  // whether or not it was opened close-on-exec. The child starts with the
  // default signal mask and dispositions, whatever the spawning thread had.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  const bool piped = streams == ChildStreams::piped;
  if ((piped ? posix_spawn_file_actions_adddup2(&setup.actions, child_in.get(), STDIN_FILENO)
             : posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) != 0 ||
      (piped ? posix_spawn_file_actions_adddup2(&setup.actions, child_out.get(), STDOUT_FILENO)
             : posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0)) != 0 ||
      posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1) != 0 ||
      posix_spawnattr_setsigmask(&setup.attributes, &none) != 0 ||
      posix_spawnattr_setsigdefault(&setup.attributes, &all) != 0 ||
      posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
    return std::nullopt;
  }

  std::string program_text(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program_text.data());
  std::vector<std::string> copies(args);
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = path ? ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attributes, argv.data(), environ)
                      : ::posix_spawnp(&pid, program_text.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                       environ);
  if (rc != 0) return std::nullopt;
  if (!piped) return PipedProcess(pid, UniqueFd(), UniqueFd());
  return PipedProcess(pid, std::move(input), std::move(output));
}

PipedProcess::PipedProcess(PipedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)) {}

PipedProcess::~PipedProcess() {
  if (pid_ < 0) return;
  kill();
  wait();
}

ChildState PipedProcess::poll() {
  if (pid_ < 0) {
    return status_ ? ChildState{ChildState::Kind::exited, *status_} : ChildState{ChildState::Kind::unknown, 0};
  }
  int raw = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &raw, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return {ChildState::Kind::running, 0};
  if (rc < 0) return {ChildState::Kind::unknown, 0};
  pid_ = -1;
  status_ = exit_code_of(raw);
  return {ChildState::Kind::exited, *status_};
}

bool PipedProcess::kill() { return pid_ >= 0 && ::kill(pid_, SIGKILL) == 0; }

std::optional<int> PipedProcess::wait() {
  if (pid_ < 0) return std::nullopt;
  int raw = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &raw, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::nullopt;
  pid_ = -1;
  status_ = exit_code_of(raw);
  return status_;
}

PipeStop::PipeStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void PipeStop::stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(fd_.get(), &one, sizeof one);
}

namespace {

// Waits until `fd` is ready for `events` or `stop` fired; false for stop or
// a poll failure.
bool wait_ready(int fd, short events, const PipeStop& stop) {
  pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return false;
    return true;  // ready, or hung up / failed: the next call tells which
  }
}

}  // namespace

bool write_all_to_pipe(int fd, std::string_view bytes, const PipeStop& stop) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous) != 0) return false;
  bool ok = true;
  bool broken = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && wait_ready(fd, POLLOUT, stop)) continue;
      broken = errno == EPIPE;
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (broken && !sigismember(&previous, SIGPIPE)) {
    // The write raised SIGPIPE for this thread; take it off before the old
    // mask would deliver it.
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

std::string read_up_to(int fd, std::size_t limit, const PipeStop& stop) {
  std::string out;
  char buffer[65536];
  while (out.size() < limit) {
    if (!wait_ready(fd, POLLIN, stop)) break;
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace tesmora::platform
