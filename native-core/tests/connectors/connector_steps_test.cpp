/*
 * Runs connector steps as real child processes and checks the JSON answer or the error that comes
 * back. A shell script is written where the version folder keeps its runtime, the process launcher
 * runs it, and the script's output, exit and timing decide the result. Scripts that outlive a step
 * or its caller write process ids to files beside themselves, which the tests read to see whether
 * those processes were ended. The remaining tests start no process: they compare built command
 * lines and error mappings, and call the step wrapper through a launcher that records its
 * arguments or throws.
 */
#include "workspace/connectors/connector_steps.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::process_gone;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;
using Clock = std::chrono::steady_clock;

// The default text for a step that was started but gave no usable answer. Failures to start have
// their own texts, checked further down.
constexpr std::string_view kStepFailed = "The connector could not finish this step.";

// Waits up to `wait` for `path` to hold a process id and returns it.
long wait_for_pid_file(const fs::path& path, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  // The deadline uses the steady clock, so a change of the system time cannot stretch or cut the
  // wait.
  const auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    std::error_code ec;
    // On an error, such as a file that is not there yet, file_size returns the largest possible
    // value, which is above 0. The check of ec is what keeps a missing file from being read.
    if (fs::file_size(path, ec) > 0 && !ec) {
      const auto text = read_file(path);
      // The scripts write the id with echo, which ends it with a newline. Waiting for that newline
      // keeps a half-written number from being parsed.
      if (text.ends_with('\n')) return std::stol(text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // 0 means that no id appeared in time. Callers must check for it before using the value, because
  // kill with process id 0 signals the caller's own process group.
  return 0;
}

// Steps of a version folder whose runtime is a shell script.
class ConnectorStepTest : public ::testing::Test {
 protected:
  fs::path version() const { return dir_ / "connectors" / "pohoda" / "1.0.0"; }
  fs::path data() const { return dir_ / "data"; }

  // The file has the Windows runtime's name but is a shell script, so the launcher's fixed path
  // can be used as it is. A second call replaces the script, which lets table tests run one case
  // after another in the same folder.
  void write_runtime(std::string_view body, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(version() / "runtime");
    const auto program = version() / "runtime" / "python.exe";
    write_file(program, "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(program, perms);
  }

  Result<nlohmann::json> step(std::vector<std::string> arguments = {"--self-check"},
                              std::chrono::seconds timeout = std::chrono::seconds(10)) {
    return launcher_->run_step(version(), data(), arguments, timeout);
  }

  TempDir dir_;
  std::shared_ptr<ConnectorLauncher> launcher_ = make_process_launcher(kPohodaConnector);
};

TEST_F(ConnectorStepTest, ReadsTheAnswerByTheStepRules) {
  struct Case {
    const char* why;
    std::string script;
    std::optional<nlohmann::json> answer;  // none: fails with `code` and `message`
    std::string code = "connector_start_failed";
    std::string message = std::string(kStepFailed);
  };
  // A top-level "error" fails the step unless "installed" stands beside it, and its texts are used
  // when they are strings: the code 7 falls back to the defaults. A non-zero exit or a signal
  // fails the step even after a valid answer. An "error" inside an array element is plain data, so
  // that answer succeeds. The output must be exactly one JSON value, with nothing but white space
  // around it.
  const Case cases[] = {
      {"empty output", "exit 0", std::nullopt},
      {"answer wrapped in blank lines", "printf '\\n\\n  {\"ok\": 1}\\n\\n'", nlohmann::json{{"ok", 1}}},
      {"installed beside error", R"(echo '{"installed": "1.0", "error": "old one left"}')",
       nlohmann::json{{"installed", "1.0"}, {"error", "old one left"}}},
      {"error null", R"(echo '{"error": null}')", std::nullopt},
      {"error without installed", R"(echo '{"error": "Nope.", "code": "nope"}')", std::nullopt, "nope", "Nope."},
      {"exit 3 with texts", R"(echo '{"code": "pohoda_closed", "error": "Open Pohoda."}'; exit 3)", std::nullopt,
       "pohoda_closed", "Open Pohoda."},
      {"exit 3 without texts", R"(echo '{"code": 7, "ok": true}'; exit 3)", std::nullopt},
      {"exit 3 with a good answer", R"(echo '[]'; exit 3)", std::nullopt},
      {"trailing text", R"(echo '{"ok": true} and more')", std::nullopt},
      {"two values", R"(echo '{} {}')", std::nullopt},
      {"an array", R"(echo '[1, {"error": "x"}]')", nlohmann::json::array({1, nlohmann::json{{"error", "x"}}})},
      {"a number", "echo 42", nlohmann::json(42)},
      {"not UTF-8", R"(printf '"\377"')", std::nullopt},
      {"more than 262,144 bytes", R"(printf '"'; head -c 300000 /dev/zero | tr '\0' a; printf '"')", std::nullopt},
      {"killed by a signal after a good answer", R"(echo '{}'; kill -9 $$)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    write_runtime(c.script);
    const auto result = step();
    if (c.answer) {
      ASSERT_THAT(result, Succeeds());
      EXPECT_EQ(*result, *c.answer);
    } else {
      ASSERT_THAT(result, FailsWith(c.code));
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST_F(ConnectorStepTest, ExactlyTheLimitOfOutputIsRead) {
  // A JSON text of 262,144 bytes is whole; one byte more and the cut
  // leaves its closing quote behind.
  write_runtime(R"(printf '"'; head -c 262142 /dev/zero | tr '\0' a; printf '"')");
  const auto whole = step();
  ASSERT_THAT(whole, Succeeds());
  // The two quotes count towards the output but not towards the string: 262,144 - 2 = 262,142.
  EXPECT_EQ(whole->get<std::string>().size(), 262'142u);
  write_runtime(R"(printf '"'; head -c 262143 /dev/zero | tr '\0' a; printf '"')");
  EXPECT_THAT(step(), FailsWith("connector_start_failed"));
}

TEST_F(ConnectorStepTest, RunsTheRuntimeWithItsCommandLineFolderAndStreams) {
  ::setenv("TESMORA_STEP_PROBE", "inherited", 1);
  // The script reports how it was started as its own JSON answer. Reading standard input to its
  // end would hang until the time-out if the step were given an input that stays open. The line on
  // standard error must not mix with the answer, or the JSON would no longer parse. The loop looks
  // at descriptors 3 to 30.
  write_runtime(R"sh(
in=$(cat)
echo "to standard error" >&2
fds=""
for fd in 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30; do
  if [ -e /proc/$$/fd/$fd ] && [ "$(readlink /proc/$$/fd/$fd)" != "$0" ]; then fds="$fds $fd"; fi
done
printf '{"argv": "%s", "cwd": "%s", "stdin": "%s", "env": "%s", "fds": "%s"}' "$*" "$(pwd)" "$in" "$TESMORA_STEP_PROBE" "$fds")sh");
  // A descriptor this process left inheritable must not reach the step.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  const auto answer = step({"--startup-entry", "on"});
  ::close(inheritable);
  ::unsetenv("TESMORA_STEP_PROBE");
  ASSERT_THAT(answer, Succeeds());
  // The shell's argument list leaves out the program itself, so it begins with -B. The step's own
  // arguments come after the data folder.
  EXPECT_EQ((*answer)["argv"], "-B -m tesmora_pohoda --data-dir " + data().string() + " --startup-entry on");
  EXPECT_EQ((*answer)["cwd"], version().string());
  EXPECT_EQ((*answer)["stdin"], "");
  EXPECT_EQ((*answer)["env"], "inherited");
  // Only the shell's own descriptor of its script is open beside 0 to 2.
  EXPECT_EQ((*answer)["fds"], "") << "inherited descriptors";
}

TEST_F(ConnectorStepTest, StartFailuresNameTheCause) {
  struct Case {
    const char* why;
    std::function<void()> arrange;
    std::string code;
    std::string message;
  };
  // These texts use the typographic apostrophe, so a plain one in the message would fail the
  // comparison.
  const std::string did_not_start = "The Pohoda connector didn\u2019t start.";
  const std::string blocked =
      "Windows didn\u2019t let the connector start. This computer\u2019s IT may block programs in your user folder. "
      "Ask them to allow %LOCALAPPDATA%\\Tesmora.";
  // A missing folder and a missing runtime are plain start failures. A file without the execute
  // permission is refused with EACCES, which is reported as a block by policy with advice for the
  // user.
  const Case cases[] = {
      {"no version folder", [] {}, "connector_start_failed", did_not_start},
      {"no runtime", [&] { fs::create_directories(version() / "runtime"); }, "connector_start_failed", did_not_start},
      {"runtime not executable",
       [&] { write_runtime("echo '{}'", fs::perms::owner_read | fs::perms::owner_write); },
       "connector_blocked_by_policy", blocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case begins without a version folder, so the first really has none and nothing is left
    // from the case before. Removing a folder that does not exist is not an error.
    fs::remove_all(version());
    c.arrange();
    const auto result = step();
    ASSERT_THAT(result, FailsWith(c.code));
    EXPECT_EQ(result.error().message, c.message);
  }
}

// The shell replaces itself with the second sleep through exec, so the step's own process is the
// one that hangs, while the helper is a separate process in the same group. Killing just the step
// would leave that helper running.
TEST_F(ConnectorStepTest, ATimedOutStepIsKilledWithItsGroupAtTheNextPoll) {
  // The step starts a helper in its group, then hangs.
  write_runtime("sleep 30 &\necho $! > \"$0.helper\"\nexec sleep 30");
  const auto start = Clock::now();
  const auto result = step({"--session"}, std::chrono::seconds(1));
  const auto took = Clock::now() - start;
  ASSERT_THAT(result, FailsWith("connector_start_failed"));
  EXPECT_EQ(result.error().message, kStepFailed);
  EXPECT_GE(took, std::chrono::seconds(1));
  // Far below the step's own 30 s: it was ended at its time-out, not waited for.
  EXPECT_LT(took, std::chrono::seconds(10));
  const long helper = wait_for_pid_file(version() / "runtime" / "python.exe.helper");
  ASSERT_GT(helper, 0);
  // A killed process can stay visible until it has been reaped, so its end is polled for a short
  // while instead of being checked once.
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (!process_gone(helper) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(process_gone(helper)) << "the step's group outlived its time-out";
}

TEST_F(ConnectorStepTest, OutputHeldOpenAfterExitEndsAtTheTimeOut) {
  // The step answers and exits, but a helper it started keeps standard
  // output open: the step ends at its time-out, with the helper killed.
  write_runtime("sleep 30 &\necho $! > \"$0.helper\"\necho '{}'\nexit 0");
  const auto start = Clock::now();
  // The complete answer and the exit code 0 do not save the step. Its output ends when the last
  // process holding it open closes it, and that is the helper.
  EXPECT_THAT(step({"--self-check"}, std::chrono::seconds(1)), FailsWith("connector_start_failed"));
  // Far below the helper's 30 s holding the output open.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  const long helper = wait_for_pid_file(version() / "runtime" / "python.exe.helper");
  ASSERT_GT(helper, 0);
  const auto until = Clock::now() + std::chrono::milliseconds(200);
  while (!process_gone(helper) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(process_gone(helper));
}

TEST_F(ConnectorStepTest, AStepDiesWithTheProcessThatRunsIt) {
  write_runtime("echo $$ > \"$0.pid\"\nexec sleep 30");
  // The step runs inside a forked child, so that its caller can be killed with SIGKILL. That
  // signal cannot be caught, so no cleanup code runs in the caller and the step has to end without
  // its help.
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  // If the step ever returns, the child leaves through _exit. Going on would run the rest of the
  // test a second time and remove the temporary folder that the parent still uses.
  if (runner == 0) {
    (void)launcher_->run_step(version(), data(), {"--self-check"}, std::chrono::seconds(60));
    ::_exit(0);
  }
  // The id must be known before the runner is killed; otherwise the step might not have started
  // yet and the test would prove nothing.
  const long step_pid = wait_for_pid_file(version() / "runtime" / "python.exe.pid");
  ::kill(runner, SIGKILL);
  // The runner is reaped before the check of step_pid, so a failed check leaves no child process
  // behind.
  int status = 0;
  ::waitpid(runner, &status, 0);
  ASSERT_GT(step_pid, 0);
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (!process_gone(step_pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool gone = process_gone(step_pid);
  // A step that survived is ended here before the failure is reported, so it does not sleep on for
  // the rest of its 30 s.
  if (!gone) ::kill(static_cast<pid_t>(step_pid), SIGKILL);
  EXPECT_TRUE(gone) << "the step outlived the process that ran it";
}

// These paths need not exist, since the command is just built and not run. The last argument
// chooses between the two forms: false gives python.exe with no extra argument, true gives
// pythonw.exe with --background at the end.
TEST(ConnectorCommand, StepAndBackgroundCommandLines) {
  const auto step = connector_command(kFolderSyncConnector, "/c/1.2.3", "/d/FolderSync", false);
  EXPECT_EQ(step.program, "/c/1.2.3/runtime/python.exe");
  EXPECT_EQ(step.arguments,
            (std::vector<std::string>{"-B", "-m", "tesmora_folder_sync", "--data-dir", "/d/FolderSync"}));
  EXPECT_EQ(step.working_folder, "/c/1.2.3");
  const auto background = connector_command(kDazeRaDuduConnector, "/c/2.0.0", "/d/SapiSync", true);
  EXPECT_EQ(background.program, "/c/2.0.0/runtime/pythonw.exe");
  EXPECT_EQ(background.arguments, (std::vector<std::string>{"-B", "-m", "tesmora_sapi_sync", "--data-dir",
                                                            "/d/SapiSync", "--background"}));
  EXPECT_EQ(background.working_folder, "/c/2.0.0");
}

TEST(SpawnError, PermissionFaultsAreAPolicyBlock) {
  // Just the code is compared here; the text of a policy block is checked in
  // StartFailuresNameTheCause.
  for (int error : {EACCES, EPERM}) EXPECT_EQ(spawn_error(error, kPohodaConnector).code, "connector_blocked_by_policy");
  for (int error : {ENOENT, ENOEXEC, ENOTDIR, E2BIG}) {
    const auto e = spawn_error(error, kDazeRaDuduConnector);
    EXPECT_EQ(e.code, "connector_start_failed");
    EXPECT_EQ(e.message, "The DAZE-RA Dudu connector didn\u2019t start.");
  }
}

// Takes the place of the process launcher, so the wrapper can be tested without starting a
// process.
class ThrowingLauncher final : public ConnectorLauncher {
 public:
  bool supported() const override { return true; }
  Result<nlohmann::json> run_step(const fs::path& version, const fs::path&, const std::vector<std::string>& arguments,
                                  std::chrono::seconds timeout) override {
    // The arguments are stored before the possible throw, so they are kept for that call too.
    seen_version = version;
    seen_arguments = arguments;
    seen_timeout = timeout;
    // front() needs at least one argument, which both calls in the test below give.
    if (arguments.front() == "--throw") throw std::runtime_error("broken");
    return nlohmann::json{{"ran", true}};
  }
  Result<void> start_background(const fs::path&, const fs::path&) override { return {}; }
  ConnectorProcessesEnded end_processes(const fs::path&, std::chrono::milliseconds,
                                        std::chrono::milliseconds) override {
    return {};
  }

  fs::path seen_version;
  std::vector<std::string> seen_arguments;
  std::chrono::seconds seen_timeout{0};
};

TEST(RunConnectorStep, RunsInTheVersionFolderAndTurnsAnExceptionIntoAnError) {
  TempDir dir;
  auto launcher = std::make_shared<ThrowingLauncher>();
  auto connector = tesmora::testing::make_test_connector(kPohodaConnector, dir.path(), launcher);
  EXPECT_THAT(run_connector_step(connector, "1.4.2", {"--self-check"}, 60), Succeeds());
  EXPECT_EQ(launcher->seen_version, connector->path("1.4.2"));
  EXPECT_EQ(launcher->seen_arguments, std::vector<std::string>{"--self-check"});
  EXPECT_EQ(launcher->seen_timeout, std::chrono::seconds(60));
  // The exception must not pass through the wrapper. Its own text, "broken", does not reach the
  // caller either: the error has a fixed message.
  const auto thrown = run_connector_step(connector, "1.4.2", {"--throw"}, 20);
  ASSERT_THAT(thrown, FailsWith("connector_start_failed"));
  EXPECT_EQ(thrown.error().message, "The connector step did not finish.");
}

}  // namespace
}  // namespace tesmora::workspace
