// The runner against the tests' private Docker Engine (view_engine.hpp):
// the limits, the isolation of a recipe, and containers that outlive a
// killed program or an earlier run.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base64.hpp"
#include "platform/random.hpp"
#include "support/matchers.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_probe.hpp"
#include "views/view_engine.hpp"
#include "workspace/views/view_runner.hpp"

namespace tesmora::views {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::read_file;
using tesmora::testing::run_program;
using tesmora::testing::TempDir;

// The answer when no docker client is found. The text after it is for a client that ran but
// brought back no view.
constexpr const char* kStartDockerText = "Start Docker and prepare python:3.12-alpine to run this view.";
constexpr const char* kCheckDockerText =
    "The isolated Python worker did not return a view. Check Docker and python:3.12-alpine.";

// The file travels inside the request as base64, so a recipe can use it without any folder of the
// host. Its one row gives data['rows'][0]['amount'] the value 5.
nlohmann::json view_input(std::string code) {
  return {{"code", std::move(code)},
          {"file", {{"bytes", base64_encode("region,amount\nnorth,5\n")}, {"name", "t.csv"}}},
          {"params", nlohmann::json::object()}};
}

// "docker ps" output for containers named exactly `name`, running or not:
// empty once the container is gone.
std::string containers_named(const std::string& name) {
  // Docker's name filter matches parts of names, hence the anchors. --all also lists stopped
  // containers, and --quiet prints bare ids, so that no container means no output.
  return run_program("docker", {"ps", "--all", "--quiet", "--filter", "name=^" + name + "$"}).output;
}

// Whether `until` came true within `limit`, looking every 100 ms.
template <typename Check>
bool within(std::chrono::seconds limit, Check until) {
  // The condition is looked at before the clock, so it is tried at least once even when the limit
  // is short. The time the condition itself takes isn't cut off.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (until()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Gives each test a folder with its own recording docker. run() makes that folder the runner's
// search path, and last_name() reads from it which container was started.
class ViewEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below need no check of their
    // own.
    if (const auto why = testing::view_engine_missing(); !why.empty()) GTEST_SKIP() << why;
    testing::write_recording_docker(dir_.path());
  }

  Result<ViewOutput> run(std::string code, std::chrono::milliseconds limit = std::chrono::seconds(10),
                         std::chrono::seconds cpu_limit = ViewRunnerOptions{}.cpu_limit) {
    return run_room_view_container(view_input(std::move(code)), {.search_path = dir_.path().string(),
                                                                 .time_limit = limit,
                                                                 .cpu_limit = cpu_limit});
  }

  // The name of the last container started through this test's client.
  std::string last_name() const {
    // Each name ends in a newline, so the last one is dropped before searching: "a\nb\n" gives
    // "b". With a single name rfind finds nothing and returns npos; npos + 1 wraps to 0 and the
    // whole text is the name. The file must exist and hold a name, because pop_back needs a
    // character to remove.
    auto names = read_file(dir_ / "names");
    names.pop_back();
    return names.substr(names.rfind('\n') + 1);
  }

  TempDir dir_;
};

TEST_F(ViewEngine, RecipeReachesNoNetworkWorkspaceOrEnvironment) {
  // A listener on the host's loopback, a folder of the host and a variable
  // of this program's environment, none of which the recipe may see.
  const auto loopback = tesmora::testing::listen_on_loopback(1);
  const int listener = loopback.fd;
  ASSERT_GE(listener, 0);
  // Set before the run, so that it is in this program's environment while the container is
  // started.
  ASSERT_EQ(::setenv("TESMORA_VIEW_TEST_SECRET", "s3cret", 1), 0);

  // This is a format string: the doubled braces become the braces of the Python dictionary, and
  // the two single pairs take the listener's port and the path of the test's folder, in that
  // order.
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
def environment():
    def environ(pid):
        try:
            return open('/proc/%s/environ' % pid, 'rb').read()
        except OSError:
            return b''  # the worker's supervisor lets no one read it
    seen = environ('self') + b''.join(environ(pid) for pid in os.listdir('/proc') if pid.isdigit())
    return 'leaked' if b's3cret' in seen or os.environ.get('TESMORA_VIEW_TEST_SECRET') else 'clean'
def render(data, params):
    seen = [attempt(connect), ','.join(name for _, name in socket.if_nameindex()), attempt(write('/x')),
            attempt(write('/usr/x')), attempt(write('/tmp/x')), str(os.getuid()),
            str(os.path.exists('{}')), environment(), data['rows'][0]['amount']]
    return {{'html': ' '.join(seen), 'title': data['name']}}
)",
                                      loopback.port, dir_.path().string()));
  ::unsetenv("TESMORA_VIEW_TEST_SECRET");
  ::close(listener);
  ASSERT_THAT(result, Succeeds());
  // The answers in the order of `seen`: no connection, no interface but lo, no writing to / or
  // /usr but to /tmp, user id 65534, the host's folder absent, the variable not found, and the
  // amount from the file.
  EXPECT_EQ(result->html, "failed lo failed failed ok 65534 False clean 5");
  EXPECT_EQ(result->title, "t.csv");
  // Checked without waiting: after a successful run the container is already gone when the runner
  // returns.
  EXPECT_EQ(containers_named(last_name()), "");
}

TEST_F(ViewEngine, RunawayRecipesEndWithTheirErrors) {
  struct Case {
    const char* why;
    const char* code;
    const char* error;
    const char* message;
    std::chrono::seconds cpu_limit;  // the busy loop waits it out: short
  };
  // The cases that don't test CPU time keep the runner's default, so that it can't be the
  // shortened limit that ends them.
  const auto shipped_cpu = ViewRunnerOptions{}.cpu_limit;
  const char* kLimit = "Python reached its resource limit. Choose less data or simpler code.";
  const Case cases[] = {
      {"busy loop: CPU time", "def render(d, p):\n    while True:\n        pass\n", "view_limit", kLimit,
       std::chrono::seconds(1)},
      {"4 GiB allocation: memory", "def render(d, p):\n    return {'html': str(len(bytearray(4 << 30)))}\n",
       "view_limit", kLimit, shipped_cpu},
      {"1 GB of output: the output cap",
       "import sys\ndef render(d, p):\n    for _ in range(1000):\n        sys.stdout.write('x' * 1000000)\n",
       "view_too_large", "The generated view exceeded its output limit.", shipped_cpu},
      // Forking fails at the process cap; processes the recipe forked never
      // answer for the worker.
      {"fork loop: the process cap",
       "import os, time\ndef render(d, p):\n    while True:\n        if os.fork() == 0:\n            time.sleep(60)\n",
       "python_error", "[Errno 11] Resource temporarily unavailable", shipped_cpu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A time limit the CPU limit stays well within on a busy machine.
    const auto result = run(c.code, std::chrono::seconds(30), c.cpu_limit);
    // FailsAs compares the message as well, which matters here: running out of CPU time and out of
    // memory share one code and text, while too much output has its own.
    ASSERT_THAT(result, FailsAs(c.error, c.message));
    // After these errors the removal may lag a little behind the answer, hence the wait.
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return containers_named(last_name()).empty(); }));
  }
}

TEST_F(ViewEngine, TimeOutRemovesTheContainer) {
  // The sleep stands at the top level of the code, so the time limit has to cover loading the
  // recipe and not just a call of render().
  const auto result = run("import time\ntime.sleep(3600)\n", std::chrono::milliseconds(1500));
  ASSERT_THAT(result, FailsWith("view_timeout"));
  EXPECT_EQ(containers_named(last_name()), "");
}

// Reaching into the worker's supervisor (the container's first process),
// which holds the run's own deadline: every way fails.
constexpr const char* kReachIntoTheSupervisor = R"(import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
def attempt(call):
    try:
        return 'ok' if call() == 0 else 'errno %d' % ctypes.get_errno()
    except OSError as failure:
        return 'errno %d' % failure.errno
def read_memory():
    with open('/proc/1/mem', 'rb') as memory:
        return 0
def read_other():
    buffer = ctypes.create_string_buffer(8)
    local = (ctypes.c_void_p * 2)(ctypes.cast(buffer, ctypes.c_void_p), 8)
    return 0 if libc.process_vm_readv(1, local, 1, local, 1, 0) >= 0 else -1
def render(data, params):
    seen = [attempt(lambda: libc.ptrace(16, 1, 0, 0)), attempt(read_memory), attempt(read_other),
            attempt(lambda: libc.unshare(0x10000000))]
    return {'html': ' '.join(seen)}
)";

TEST_F(ViewEngine, NothingInTheContainerReachesIntoTheSupervisor) {
  const auto result = run(kReachIntoTheSupervisor);
  ASSERT_THAT(result, Succeeds());
  // One answer per attempt, in order: ptrace, opening /proc/1/mem, process_vm_readv and unshare.
  // An attempt that got through would read "ok".
  EXPECT_EQ(result->html, "errno 1 errno 13 errno 1 errno 1");
}

TEST_F(ViewEngine, AKilledProgramLeavesNoContainerRunning) {
  // A child process runs the view with the runner's own time limit and is
  // killed while the recipe sleeps; nothing removes the container from
  // outside.
  struct Case {
    const char* why;
    std::string recipe;
    std::chrono::milliseconds limit;
    // For the runs limited to 10 seconds this is that limit plus 5 seconds to spare. For the run
    // limited to 120 seconds it is far shorter, so waiting for the container's own deadline would
    // fail the test.
    std::chrono::seconds gone_within;  // after the kill
  };
  const Case cases[] = {
      {"sleeps", "import time\ntime.sleep(3600)\n", std::chrono::seconds(10), std::chrono::seconds(15)},
      {"holds the supervisor with ptrace", "import ctypes, time\nctypes.CDLL(None).ptrace(16, 1, 0, 0)\ntime.sleep(3600)\n",
       std::chrono::seconds(10), std::chrono::seconds(15)},
      // Long before the container's own end: the runner's watcher removes it.
      {"runs under a long limit", "import time\ntime.sleep(3600)\n", std::chrono::seconds(120),
       std::chrono::seconds(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The names file of the previous round would make exists() true at once and last_name() return
    // a container that is already gone.
    fs::remove(dir_ / "names");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit. Returning would continue the test in a second process,
    // and its destructors would delete the folder that the parent is still using.
    if (child == 0) {
      (void)run_room_view_container(view_input(c.recipe),
                                    {.search_path = dir_.path().string(), .time_limit = c.limit});
      ::_exit(0);
    }
    std::string name;
    // The result is kept and asserted only after the kill and waitpid, so that a failed start
    // leaves no child behind.
    const bool started = within(std::chrono::seconds(30), [&] {
      if (!fs::exists(dir_ / "names")) return false;
      name = last_name();
      // The recording client writes the name before it runs the real one, so a name alone doesn't
      // prove that the container is up; its state is asked for too.
      return run_program("docker", {"inspect", "--format", "{{.State.Running}}", name}).output == "true\n";
    });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(within(c.gone_within, [&] { return containers_named(name).empty(); }));
  }
}

TEST_F(ViewEngine, StartUpRemovesOnlyThisWorkspacesContainersThatNoLiveProgramOwns) {
  // A random part in the names keeps them apart from containers of another run on the same engine.
  const std::string id = random_id().value().substr(0, 12);
  const std::string dead = "999999999-1";  // a process id that cannot exist
  struct Container {
    std::string name;
    std::string workspace;  // empty: no labels at all
    std::string instance;
    const char* command;
    bool removed;
  };
  // The first two must go: right workspace label, dead owner and the right name prefix, one
  // running and one already ended. Each of the others misses something: its owner is alive, its
  // workspace is another, it has no labels, or the prefix isn't at the start of its name.
  const std::vector<Container> containers = {
      {"tesmora-view-dead-" + id, "here", dead, "import time; time.sleep(3600)", true},
      {"tesmora-view-stopped-" + id, "here", dead, "pass", true},
      {"tesmora-view-live-" + id, "here", view_instance_label(), "import time; time.sleep(3600)", false},
      {"tesmora-view-other-" + id, "there", dead, "import time; time.sleep(3600)", false},
      {"tesmora-view-unlabelled-" + id, "", "", "import time; time.sleep(3600)", false},
      {"other-tesmora-view-" + id, "here", dead, "import time; time.sleep(3600)", false},
  };
  for (const auto& c : containers) {
    // --detach lets the command return while the container sleeps on, and --pull=never makes it
    // fail instead of fetching an image.
    std::vector<std::string> run_args = {"run", "--detach", "--pull=never", "--network=none", "--name", c.name};
    if (!c.workspace.empty()) {
      run_args.push_back("--label=cz.tesmora.workspace=" + c.workspace);
      run_args.push_back("--label=cz.tesmora.instance=" + c.instance);
    }
    // Docker reads options only before the image name, so the labels have to be added before this
    // tail. The Python code comes last, as the argument of -c.
    for (const auto* tail : {"python:3.12-alpine", "python3", "-c"}) run_args.emplace_back(tail);
    run_args.emplace_back(c.command);
    ASSERT_EQ(run_program("docker", run_args).status, 0) << c.name;
  }
  // containers[1] is the one whose code just ends. Waiting for it makes sure that the clean-up
  // meets a stopped container; reordering the list above would break this index.
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
    return run_program("docker", {"inspect", "--format", "{{.State.Status}}", containers[1].name}).output ==
           "exited\n";
  }));

  remove_leftover_view_containers({.search_path = dir_.path().string(), .workspace_label = "here"});
  for (const auto& c : containers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(containers_named(c.name).empty(), c.removed);
    // Clears away the containers that were meant to survive. The status is ignored, since for the
    // others there is nothing left to remove.
    run_program("docker", {"rm", "-f", c.name});
  }
}

TEST_F(ViewEngine, ADaemonThatDoesNotAnswerEndsTheRunWithinItsLimitWithTheDaemonsMessage) {
  // A socket that takes connections and never answers: the client of a
  // stopped daemon waits on it for ever.
  const auto socket_path = dir_ / "hung.sock";
  // SOCK_CLOEXEC keeps the docker clients started below from inheriting the listener.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so that the final zero byte written by strcpy fits as well.
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing calls accept: the kernel completes up to the backlog of connections by itself, so the
  // client connects and then waits for an answer.
  ASSERT_EQ(::listen(listener, 16), 0);
  TempDir client;
  // The export runs in the client's script just before the real docker, so it replaces the
  // DOCKER_HOST of ctest for this client alone.
  testing::write_recording_docker(client.path(), "export DOCKER_HOST=unix://" + socket_path.string());

  constexpr std::chrono::milliseconds kLimit{1000};
  constexpr std::chrono::milliseconds kCleanUp{500};
  // What a loaded machine may add to the bounds.
  constexpr std::chrono::milliseconds kSlack{1500};
  const auto started = std::chrono::steady_clock::now();
  const auto result = run_room_view_container(view_input("def render(d, p): return {'html': 'x'}"),
                                              {.search_path = client.path().string(),
                                               .time_limit = kLimit,
                                               .clean_up_limit = kCleanUp});
  const auto ran = std::chrono::steady_clock::now();
  remove_leftover_view_containers(
      {.search_path = client.path().string(), .clean_up_limit = kCleanUp, .workspace_label = "here"});
  const auto tidied = std::chrono::steady_clock::now();
  ::close(listener);
  // The recipe is not to blame: the daemon left the removal unanswered too.
  ASSERT_THAT(result, FailsWith("runtime_unavailable"));
  // The client was found, so this is the message about checking Docker and not the one about
  // starting it.
  EXPECT_EQ(result.error().message, kCheckDockerText);
  // 1,000 + 500 + 1,500 = 3,000 ms for the run with its own clean-up. The separate clean-up below
  // has no run to wait for and gets 500 + 1,500 = 2,000 ms.
  EXPECT_LT(ran - started, kLimit + kCleanUp + kSlack);
  EXPECT_LT(tidied - ran, kCleanUp + kSlack);
}

TEST_F(ViewEngine, WithoutClientOrDaemonTheViewSaysWhatToStart) {
  // With an empty folder as the search path there is no client to find, even if docker is
  // installed on the machine.
  TempDir empty;
  auto result = run_room_view_container(view_input("def render(d, p): return {'html': 'x'}"),
                                        {.search_path = empty.path().string()});
  EXPECT_THAT(result, FailsAs("runtime_unavailable", kStartDockerText));

  // Now a client exists, but its socket was never created, so it fails at once instead of hanging;
  // the message changes from "Start Docker" to "Check Docker".
  testing::write_recording_docker(empty.path(), fmt::format("export DOCKER_HOST=unix://{}/stopped.sock",
                                                            empty.path().string()));
  result = run_room_view_container(view_input("def render(d, p): return {'html': 'x'}"),
                                   {.search_path = empty.path().string()});
  EXPECT_THAT(result, FailsAs("runtime_unavailable", kCheckDockerText));
}

}  // namespace
}  // namespace tesmora::views
