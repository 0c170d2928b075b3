/*
 * Forks a child for a test body and gives that child two ways to die by SIGKILL midway. The
 * launcher wrapper lets the real call finish and then applies its rule; the folder watch has the
 * kernel raise SIGIO for inotify events and decides inside the signal handler. That handler shares
 * file-level variables with the function that sets up the watch, so they are filled before signals
 * are switched on. The parent learns the outcome from the wait status.
 */
#include "support/crash_points.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

// SIGKILL cannot be caught, so no destructor, exit handler or stream flush runs on the way out.
void kill_self() { ::kill(::getpid(), SIGKILL); }

// The watch of kill_at_folder_event, read by its signal handler; set once,
// before the watch signals anything.
int watch_fd = -1;
char watched_prefix[256];
char watched_suffix[256];
// Matching events still to let pass: with 2, the third one kills.
unsigned events_to_skip = 0;

bool watched_name(const char* name) {
  const std::size_t length = std::strlen(name);
  const std::size_t prefix = std::strlen(watched_prefix);
  const std::size_t suffix = std::strlen(watched_suffix);
  // The length test comes first: it keeps both comparisons inside the name and stops the parts
  // from overlapping, so "ab" and "bc" do not match "abc" (3 < 4).
  return length >= prefix + suffix && std::memcmp(name, watched_prefix, prefix) == 0 &&
         std::memcmp(name + length - suffix, watched_suffix, suffix) == 0;
}

// SIGIO: reads the waiting events; async-signal-safe calls only.
void on_folder_event(int) {
  // The last read fails with EAGAIN, which would otherwise overwrite the errno of the interrupted
  // code.
  const int saved_errno = errno;
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(watch_fd, buffer, sizeof buffer);
    // Pending SIGIOs merge into one, so a single signal may stand for several events; reading goes
    // on until the non-blocking descriptor is empty.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      // An event on the folder itself carries no name and has len 0.
      if (event->len > 0 && watched_name(event->name)) {
        if (events_to_skip == 0) kill_self();
        --events_to_skip;
      }
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  errno = saved_errno;
}

void copy_name_part(char (&to)[256], std::string_view from) {
  // Leaves room for the terminator: 255 characters fit, 256 throw.
  if (from.size() >= sizeof to) throw std::runtime_error("name part too long");
  std::memcpy(to, from.data(), from.size());
  to[from.size()] = '\0';
}

}  // namespace

int run_in_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) throw std::runtime_error("no child");
  // Left undecoded, so that the caller can tell a death by SIGKILL (WIFSIGNALED) from exit codes 0
  // and 2.
  return status;
}

KillingLauncher::KillingLauncher(std::shared_ptr<workspace::ConnectorLauncher> real, StepRule kill_after_step,
                                 bool kill_after_start)
    : real_(std::move(real)), kill_after_step_(std::move(kill_after_step)), kill_after_start_(kill_after_start) {}

bool KillingLauncher::supported() const { return real_->supported(); }

Result<nlohmann::json> KillingLauncher::run_step(const fs::path& version_folder, const fs::path& data_folder,
                                                 const std::vector<std::string>& arguments,
                                                 std::chrono::seconds timeout) {
  auto answer = real_->run_step(version_folder, data_folder, arguments, timeout);
  // An empty rule must be tested before the call, as calling an empty std::function throws.
  if (kill_after_step_ && kill_after_step_(version_folder, arguments, answer)) kill_self();
  return answer;
}

Result<void> KillingLauncher::start_background(const fs::path& version_folder, const fs::path& data_folder) {
  auto started = real_->start_background(version_folder, data_folder);
  if (started && kill_after_start_) kill_self();
  return started;
}

workspace::ConnectorProcessesEnded KillingLauncher::end_processes(const fs::path& connector_folder,
                                                                  std::chrono::milliseconds grace,
                                                                  std::chrono::milliseconds settle) {
  return real_->end_processes(connector_folder, grace, settle);
}

void kill_at_folder_event(const fs::path& folder, std::uint32_t events, std::string_view prefix,
                          std::string_view suffix, unsigned skip) {
  if (watch_fd >= 0) throw std::runtime_error("a folder is watched already");
  events_to_skip = skip;
  copy_name_part(watched_prefix, prefix);
  copy_name_part(watched_suffix, suffix);
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), events) < 0) throw std::runtime_error("inotify");
  watch_fd = fd;
  struct sigaction action {};
  action.sa_handler = on_folder_event;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  // The calling thread gets the signal, so it is the one stopped.
  const struct f_owner_ex owner{F_OWNER_TID, ::gettid()};
  // The order matters: SIGIO ends a process that has no handler, so O_ASYNC comes last. F_SETFL
  // replaces the status flags, so O_NONBLOCK is repeated; without it the handler's last read would
  // block.
  if (::sigaction(SIGIO, &action, nullptr) != 0 || ::fcntl(fd, F_SETOWN_EX, &owner) != 0 ||
      ::fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK) != 0) {
    throw std::runtime_error("signal-driven inotify");
  }
}

}  // namespace tesmora::testing
