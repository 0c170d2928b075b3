/*
 * Moves the test process into its own network namespace and fills it with fixed addresses by
 * running `ip` step by step. enter does the work once and enter_private_network keeps its outcome,
 * so tests can ask repeatedly. A failure is returned as text, not thrown, which lets the caller
 * choose between skipping and failing.
 */
#include "support/private_network.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace tesmora::testing {

namespace {

bool write_proc(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The kernel judges the text when it is written, so the flush must come before the stream's
  // state is read.
  out.flush();
  return static_cast<bool>(out);
}

// Runs `ip` with `arguments`, its output discarded; true on exit status 0.
bool run_ip(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = "ip";
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  // argv points into `copies` and `program`, which must stay unchanged until the exec.
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp("ip", argv.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, which is then repeated.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> enter() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without root: a user namespace of our own first, mapping our ids.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return std::string("unshare(CLONE_NEWNET) not permitted: ") + std::strerror(errno);
    // An unprivileged process must deny setgroups before it may write gid_map. "0 1000 1" makes
    // user 1000 root inside, which `ip` needs.
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return std::string("cannot map ids in the user namespace");
  }
  // Order matters: lo is up before its route is added, and the veth pair exists before it gets
  // addresses.
  const std::vector<std::vector<std::string>> steps = {
      {"link", "set", "lo", "up"},
      {"link", "add", "tsm0", "type", "veth", "peer", "name", "tsm1"},
      {"addr", "add", "192.168.1.5/24", "dev", "tsm0"},
      {"addr", "add", "169.254.1.1/16", "dev", "tsm0"},
      {"addr", "add", "10.20.30.40/8", "dev", "tsm0"},
      {"addr", "add", "172.32.0.1/16", "dev", "tsm1"},
      {"addr", "add", "100.64.0.1/32", "dev", "tsm1"},
      {"addr", "add", "100.127.255.254/32", "dev", "tsm1"},
      {"addr", "add", "100.128.0.1/32", "dev", "tsm1"},
      {"addr", "add", "192.168.1.5/32", "dev", "tsm1"},
      {"route", "add", "local", "198.18.0.0/25", "dev", "lo"},
      {"link", "set", "tsm0", "up"},
      {"link", "set", "tsm1", "up"},
  };
  for (const auto& step : steps) {
    if (!run_ip(step)) {
      std::string shown = "ip";
      for (const auto& word : step) shown += " " + word;
      return "'" + shown + "' failed (is iproute2 installed?)";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> enter_private_network() {
  // Failures are kept too, so a second call never unshares again.
  static const std::optional<std::string> outcome = enter();
  return outcome;
}

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  // Only the exact text "true" counts; CI=1 does not.
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace tesmora::testing
