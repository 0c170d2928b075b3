// The runner through the test sandbox (tools/view-sandbox/docker), which
// stands in for the container engine with bubblewrap and cgroups. Cases
// that need a limit the machine cannot set skip with the sandbox's own
// reason.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "support/matchers.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"
#include "workspace/views/view_runner.hpp"

namespace tesmora::views {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

// Empty when the source folder is unknown (ctest sets TESMORA_SOURCE_DIR).
fs::path sandbox_program() {
  const char* source = std::getenv("TESMORA_SOURCE_DIR");
  return source ? fs::path(source) / "tools/view-sandbox/docker" : fs::path();
}

// The sandbox's --selftest report, read once per test program.
const nlohmann::json& selftest() {
  // Parsing runs with exceptions off, so output that is not JSON becomes a discarded value instead
  // of a throw. That value is not an object, and limit_holds turns it into a skip reason.
  static const nlohmann::json report = [] {
    const auto run = tesmora::testing::run_program(sandbox_program().string(), {"--selftest"});
    return nlohmann::json::parse(run.output, nullptr, false);
  }();
  return report;
}

// Whether `limit` holds here, with the sandbox's explanation.
std::pair<bool, std::string> limit_holds(const char* limit) {
  const auto& report = selftest();
  if (!report.is_object() || !report.contains(limit)) return {false, "the sandbox's self-test did not run"};
  // A report entry without a "holds" member counts as a limit that does not hold, so the test that
  // asked skips rather than fails.
  return {report[limit].value("holds", false), report[limit].value("how", std::string())};
}

// The sandbox behind a small wrapper that records each container name and
// keeps the sandbox's state entries in a folder of this test.
class ViewSandbox : public ::testing::Test {
 protected:
  // The order matters: limit_holds runs the sandbox's self-test, so the path, bubblewrap and
  // python3 are checked first and each gives its own message. After a skip or a fatal failure
  // here, googletest does not run the test body.
  void SetUp() override {
    ASSERT_FALSE(sandbox_program().empty()) << "ctest sets TESMORA_SOURCE_DIR";
    if (!tesmora::testing::find_on_path("bwrap")) GTEST_SKIP() << "bubblewrap is not installed (scripts/deps/views.txt)";
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs Debian's python3";
    if (const auto [holds, how] = limit_holds("sandbox"); !holds) GTEST_SKIP() << how;
    // `$5` is the container name only while the runner passes it as the fifth word of its `run`
    // command; other subcommands go through unrecorded. `exec` replaces the shell with the
    // sandbox, so signals and the exit status pass straight between the runner and the sandbox.
    write_file(dir_ / "docker", fmt::format(R"(#!/bin/sh
dir=$(dirname "$0")
[ "$1" = run ] && echo "$5" >> "$dir/names"
export TESMORA_VIEW_SANDBOX_STATE="$dir/state"
exec '{}' "$@"
)",
                                            sandbox_program().string()));
    // The file needs its execute bit, because the runner starts it as a program.
    fs::permissions(dir_ / "docker", fs::perms::owner_all);
  }

  // The search path is this test's folder, so the runner finds the wrapper under the name
  // `docker`. The file is a CSV with one data row, which a recipe sees as data['rows'][0] with
  // amount '5'.
  Result<ViewOutput> run(std::string code, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const nlohmann::json input = {{"code", std::move(code)},
                                  {"file", {{"bytes", base64_encode("region,amount\nnorth,5\n")}, {"name", "t.csv"}}},
                                  {"params", nlohmann::json::object()}};
    return run_room_view_container(input, {.search_path = dir_.path().string(), .time_limit = limit});
  }

  // Needs at least one earlier run(), because the final newline is removed without checking for an
  // empty file. "a\nb\n" gives "b"; with a single name rfind returns npos, and npos + 1 wraps to
  // 0, which yields the whole text.
  std::string last_name() const {
    auto names = read_file(dir_ / "names");
    names.pop_back();
    return names.substr(names.rfind('\n') + 1);
  }

  // Holds the wrapper, the `names` file and the `state` folder. Googletest builds a new fixture
  // for each test, so names and state entries never mix between tests.
  TempDir dir_;
};

// Whether a process whose name (comm) is `marker` exists, waiting up to
// `grace` for one that is being torn down.
bool process_named(const std::string& marker, std::chrono::milliseconds grace) {
  // One scan always completes, even with no grace. The loop returns false at the first scan
  // without a match, and true only when the process is still there after the deadline.
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    bool found = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      // /proc also lists entries that are not processes, and a process may end between the listing
      // and the read. A failed read therefore means "not this one" and must not end the scan.
      try {
        auto comm = read_file(entry.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == marker) found = true;
      } catch (const std::exception&) {
      }
    }
    if (!found || std::chrono::steady_clock::now() > until) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(ViewSandbox, RecipeAnswersWithoutNetworkOrWritableHost) {
  // A listener on the host's loopback: the sandbox has a loopback of its own.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back for the recipe.
  // The kernel completes connections on a listening socket before any accept, so a recipe sharing
  // the host's loopback would report "ok".
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  // The doubled braces are fmt escapes for Python's own; the single `{}` receives the port.
  // Refused connections and refused writes are all OSError in Python, so attempt() turns them into
  // the word "failed".
  const auto result = run(fmt::format(R"(import os, socket
def attempt(action):
    try:
        action()
        return 'ok'
    except OSError:
        return 'failed'
def connect():
    socket.create_connection(('127.0.0.1', {}), timeout=2).close()
def write(path):
    return lambda: open(path, 'w').write('x')
def render(data, params):
    open('/proc/self/comm', 'w').write('tvmark')
    seen = [attempt(connect), attempt(write('/x')), attempt(write('/usr/x')), attempt(write('/tmp/x')),
            str(os.getuid()), str(os.path.exists('/etc/passwd')), open('/proc/self/comm').read().strip(),
            data['rows'][0]['amount']]
    return {{'html': ' '.join(seen), 'title': data['name']}}
)",
                                      ntohs(address.sin_port)));
  ::close(listener);
  ASSERT_THAT(result, Succeeds());
  // The words follow the order of `seen`: connect, /x and /usr/x fail, /tmp/x can be written, then
  // the user id, the missing /etc/passwd, the new process name and the CSV value. Reading back
  // "tvmark" shows that a recipe can rename its process, which the timeout test relies on.
  EXPECT_EQ(result->html, "failed failed failed ok 65534 False tvmark 5");
  EXPECT_EQ(result->title, "t.csv");
  EXPECT_THAT(tesmora::testing::list_names(dir_ / "state"), ::testing::IsEmpty());
}

TEST_F(ViewSandbox, SleepingRecipeTimesOutAndLeavesNoProcess) {
  // Linux keeps 15 characters of a process name. "tvsleep" has 7 and the random part at most 8, so
  // the marker fits whole and process_named can compare it exactly.
  const std::string marker = "tvsleep" + random_id().value().substr(0, 8);
  const auto started = std::chrono::steady_clock::now();
  // The rename and the sleep stand at module level, so the time limit strikes while the code is
  // still loading, before render is called.
  const auto result = run(fmt::format("import time\nopen('/proc/self/comm', 'w').write('{}')\ntime.sleep(30)\n"
                                      "def render(d, p): return {{'html': 'late'}}\n",
                                      marker),
                          std::chrono::milliseconds(1500));
  // Eight seconds lies between the 1.5 second limit and the 30 second sleep, so passing means the
  // run was cut short and did not wait for the recipe to wake.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  ASSERT_THAT(result, FailsWith("view_timeout"));
  EXPECT_FALSE(process_named(marker, std::chrono::seconds(2)));
  // The kernel refuses to remove a cgroup that still holds processes, so these folders, named
  // after the container, can only go once the processes have.
  EXPECT_FALSE(fs::exists("/sys/fs/cgroup/pids/" + last_name()));
  EXPECT_FALSE(fs::exists("/sys/fs/cgroup/memory/" + last_name()));
  EXPECT_THAT(tesmora::testing::list_names(dir_ / "state"), ::testing::IsEmpty());
}

// The default time limit of ten seconds would answer view_timeout. Expecting view_limit means the
// CPU limit has to strike first.
TEST_F(ViewSandbox, BusyLoopMeetsTheCpuTimeLimit) {
  const auto result = run("def render(d, p):\n    while True:\n        pass\n");
  ASSERT_THAT(result, FailsWith("view_limit"));
  EXPECT_EQ(result.error().message, "Python reached its resource limit. Choose less data or simpler code.");
}

TEST_F(ViewSandbox, MemoryBombMeetsTheMemoryLimit) {
  if (const auto [holds, how] = limit_holds("memory"); !holds) GTEST_SKIP() << how;
  // The list keeps a reference to each 16 MiB block, so Python can free none of them and use grows
  // until the limit.
  const auto result = run("def render(d, p):\n    blocks = []\n    while True:\n"
                          "        blocks.append(bytearray(16 << 20))\n");
  EXPECT_THAT(result, FailsWith("view_limit"));
}

TEST_F(ViewSandbox, ForkBombStopsAtTheProcessCap) {
  if (const auto [holds, how] = limit_holds("pids"); !holds) GTEST_SKIP() << how;
  // Forking fails once the cap is reached; the recipe's own error answers
  // long before the time limit, and processes the recipe forked stay silent.
  const auto started = std::chrono::steady_clock::now();
  const auto result = run("import os, time\ndef render(d, p):\n    while True:\n        if os.fork() == 0:\n"
                          "            time.sleep(30)\n");
  // The children sleep for 30 seconds and the default time limit is 10, so an answer within 5 can
  // have waited for neither.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_THAT(result, FailsWith("python_error"));
  // This is the system's text for EAGAIN, the error fork gives at a process limit, passed on from
  // Python's exception.
  EXPECT_THAT(result.error().message, ::testing::HasSubstr("Resource temporarily unavailable"));
}

// Uses no fixture, because the sandbox is called directly and not through the recording wrapper;
// the two checks it needs from SetUp are repeated here.
TEST(ViewSandboxProgram, RefusesEverythingButTheRunnersForms) {
  ASSERT_FALSE(sandbox_program().empty()) << "ctest sets TESMORA_SOURCE_DIR";
  if (!tesmora::testing::find_on_path("bwrap")) GTEST_SKIP() << "bubblewrap is not installed (scripts/deps/views.txt)";
  struct Case {
    const char* why;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"unknown image", {"run", "--rm", "-i", "alpine:3", "sh"}},
      {"unknown flag", {"run", "--privileged", "python:3.12-alpine", "python3"}},
      {"a bind mount", {"run", "-v", "/:/host", "python:3.12-alpine", "python3"}},
      {"another command", {"ps"}},
      {"no arguments", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto run = tesmora::testing::run_program(sandbox_program().string(), c.args, "{}");
    // 125 is the status docker itself uses when `docker run` fails before the container's command
    // starts, so a refusal looks like an engine error and not like a result of the recipe.
    EXPECT_EQ(run.status, 125);
    EXPECT_EQ(run.output, "");
  }
}

}  // namespace
}  // namespace tesmora::views
