/*
 * Starts a child with its standard streams on pipes or /dev/null, tracks it until it is reaped,
 * and moves bytes through the pipes. In PipedProcess, pid_ says whether there is still a child to
 * signal or wait for, and poll() and wait() both clear it on reaping. The transfer functions work
 * on bare descriptors, so they can run on other threads, and they poll a PipeStop beside the pipe
 * so that another thread can end them.
 */
#include "platform/piped_process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_start.hpp"
#include "platform/process.hpp"

namespace tesmora::platform {
namespace {

// The first executable regular file named `program` in the folders of
// `search_path`.
std::optional<std::string> find_program(std::string_view program, std::string_view search_path) {
  std::size_t start = 0;
  // For "/bin:/usr/bin" (13 characters) the folders are cut at 0 to 4 and 5 to 13; start then
  // becomes 14, past the size, and the loop ends.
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
    // The regular file test is needed because access also grants X_OK for a folder that may be
    // searched.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// The program to execute: `program` itself when it holds a "/", else the
// first match in `search_path`, else in the environment's PATH (the
// system's default folders when PATH is unset), as execvp would search.
std::optional<std::string> program_path(std::string_view program, const std::optional<std::string>& search_path) {
  if (program.find('/') != std::string_view::npos) return std::string(program);
  if (search_path) return find_program(program, *search_path);
  const char* path = std::getenv("PATH");
  return find_program(program, path != nullptr ? path : "/bin:/usr/bin");
}

}  // namespace

std::optional<PipedProcess> PipedProcess::start(std::string_view program, const std::vector<std::string>& args,
                                                const std::optional<std::string>& search_path,
                                                ChildStreams streams) {
  const auto path = program_path(program, search_path);
  if (!path) return std::nullopt;
  // Needed in both modes, as standard error goes here even when the other two streams are pipes.
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull.valid()) return std::nullopt;
  const bool piped = streams == ChildStreams::piped;
  std::optional<detail::Pipe> to_child;
  std::optional<detail::Pipe> from_child;
  if (piped) {
    auto made_in = detail::make_pipe();
    if (!made_in) return std::nullopt;
    to_child = std::move(*made_in);
    auto made_out = detail::make_pipe();
    if (!made_out) return std::nullopt;
    from_child = std::move(*made_out);
  }
  // The child gets the name as given in argv[0], our environment and our
  // working folder; see child_start.hpp for the rest.
  const detail::ArgumentVector argv{std::string(program), args};
  const detail::ChildPlan plan{path->c_str(),
                               argv.pointers.data(),
                               nullptr,
                               nullptr,
                               piped ? to_child->reader.get() : devnull.get(),
                               piped ? from_child->writer.get() : devnull.get(),
                               devnull.get(),
                               -1};
  const auto pid = detail::start_child(plan);
  if (!pid) return std::nullopt;
  if (!piped) return PipedProcess(*pid, UniqueFd(), UniqueFd());
  // Only our two ends move into the result; the child's ends close with the local pipes on return.
  // If this process kept the child's writer open, reading the output would never reach end of
  // stream.
  return PipedProcess(*pid, std::move(to_child->writer), std::move(from_child->reader));
}

PipedProcess::PipedProcess(PipedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)) {}

PipedProcess::~PipedProcess() {
  if (pid_ < 0) return;
  // The kill must come first, as wait() blocks until the child ends.
  kill();
  wait();
}

ChildState PipedProcess::poll() {
  if (pid_ < 0) {
    // The kept status lets poll() repeat its answer after the child was reaped, whereas wait()
    // gives nothing by then.
    return status_ ? ChildState{ChildState::Kind::exited, *status_} : ChildState{ChildState::Kind::unknown, 0};
  }
  int raw = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &raw, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return {ChildState::Kind::running, 0};
  if (rc < 0) return {ChildState::Kind::unknown, 0};
  // Once reaped, the number may be given to a new process; clearing it keeps kill() from
  // signalling that one.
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
  // Nothing here reads the counter back, so the descriptor stays readable and one stop() ends
  // current and later waits on it alike.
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
    // The stop is tested before the pipe, so it wins even when data is ready too.
    if (n < 0 || fds[1].revents != 0) return false;
    return true;  // ready, or hung up / failed: the next call tells which
  }
}

}  // namespace

bool write_all_to_pipe(int fd, std::string_view bytes, const PipeStop& stop) {
  const int flags = ::fcntl(fd, F_GETFL);
  // On a blocking pipe a full buffer would hold write() itself, where the stop could not be
  // noticed; non-blocking, it gives EAGAIN and the waiting happens in wait_ready.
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
  // If the caller already had SIGPIPE blocked, the pending signal is left, since restoring the
  // mask will not deliver it.
  if (broken && !sigismember(&previous, SIGPIPE)) {
    // The write raised SIGPIPE for this thread; take it off before the old
    // mask would deliver it.
    const timespec now{0, 0};
    // The zero timeout makes this return at once even when no signal is pending.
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
    // With a limit of 100000 and a first read that fills the buffer with 65536 bytes, the next
    // read asks for at most 34464.
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of stream, once every write end is closed; either way the bytes gathered so far
    // are returned.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace tesmora::platform
