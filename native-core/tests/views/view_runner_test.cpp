// The runner against stand-in "docker" programs on a temporary search path:
// each one is a small shell script that records how it was called and
// answers as a case needs.
#include "workspace/views/view_runner.hpp"

#include <chrono>
#include <filesystem>
#include <regex>

#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "platform/process.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/views/view_worker.hpp"

namespace tesmora::views {
namespace {

using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

// Both texts come with the code "runtime_unavailable". This one means that no client could be
// started; the next, that one ran but gave nothing usable. Tests therefore compare the message as
// well.
constexpr const char* kNoClient = "Start Docker and prepare python:3.12-alpine to run this view.";
constexpr const char* kNoView =
    "The isolated Python worker did not return a view. Check Docker and python:3.12-alpine.";

// A folder holding one stand-in "docker". Every call of "docker rm ..." is
// appended to rm.log; a run's arguments go to args (NUL-separated) and its
// input to stdin unless the body says otherwise.
class FakeDocker {
 public:
  // The "rm" branch exits before args is written, so a clean-up call cannot overwrite the
  // arguments of the run it follows. The body is a format argument and not part of the format
  // string, so the braces of its JSON need no doubling, and it can use $dir.
  explicit FakeDocker(std::string_view body) {
    const auto program = dir_ / "docker";
    write_file(program, fmt::format(R"(#!/bin/sh
dir=$(dirname "$0")
if [ "$1" = rm ]; then echo "$@" >> "$dir/rm.log"; exit 0; fi
printf '%s\0' "$@" > "$dir/args"
{}
)",
                                    body));
    // Without the execute bit the runner would pass over the file as if there were no client.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  // The search path is this folder alone, which keeps an installed Docker out of the tests. No
  // test writes seccomp.json: the run has to create it before it names it to the client.
  ViewRunnerOptions options(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return {.search_path = dir_.path().string(),
            .time_limit = limit,
            .workspace_label = "w0rk",
            .seccomp_profile = dir_ / "seccomp.json"};
  }
  std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
  // No log means that no removal was asked for, and reads as empty text so that tests can compare
  // it directly.
  std::string rm_log() const {
    return std::filesystem::exists(dir_ / "rm.log") ? read_file(dir_ / "rm.log") : std::string();
  }

 private:
  TempDir dir_;
};

nlohmann::json sample_input() {
  // The accented parameter puts bytes outside ASCII into the input, which must reach the worker
  // unchanged.
  return {{"code", "def render(d, p): return {'html': 'x'}"},
          {"file", {{"bytes", base64_encode("a,b\n1,2\n")}, {"name", "t.csv"}}},
          {"params", {{"q", "\xc3\xa9"}}}};
}

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Each argument ends with a NUL, the last one too, so "a\0b\0" gives two parts and no empty
  // third. Text after the last NUL would be left out.
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

TEST(ViewRunner, StartsTheContainerWithTheExactArgumentsAndInput) {
  FakeDocker docker(R"(cat > "$dir/stdin"; printf '{"html":"<p>ok</p>","title":"T","extra":1}')");
  const auto result = run_room_view_container(sample_input(), docker.options());
  ASSERT_THAT(result, Succeeds());
  EXPECT_EQ(result->html, "<p>ok</p>");
  EXPECT_EQ(result->title, "T");

  const auto args = split_nul(read_file(docker / "args"));
  // Has to stop the test on a wrong count, because args[4] is read next.
  ASSERT_EQ(args.size(), 28u);
  // The name holds the one random part of the command. Its form is checked here, and the name
  // found is then used in the expected list.
  EXPECT_TRUE(std::regex_match(args[4], std::regex("tesmora-view-[0-9a-f]{20}"))) << args[4];
  const auto profile = docker / "seccomp.json";
  // Order matters: what stands before the image name configures the container, what follows is the
  // command run in it. With --pull=never a missing image fails at once instead of starting a
  // download. Equal memory and memory-swap limits leave no swap to escape into. The number after
  // the source reaches the worker as its first argument.
  const std::vector<std::string> expected = {
      "run", "--rm", "--pull=never", "--name", args[4], "--log-driver=none", "--network=none", "--read-only", "--cap-drop=ALL",
      "--security-opt=no-new-privileges", "--security-opt=seccomp=" + profile.string(), "--pids-limit=32",
      "--memory=256m", "--memory-swap=256m", "--cpus=1", "--user=65534:65534",
      "--tmpfs=/tmp:rw,noexec,nosuid,size=16m", "--ulimit=nofile=64:64", "--ulimit=cpu=6:6",
      "--label=cz.tesmora.workspace=w0rk", "--label=cz.tesmora.instance=" + view_instance_label(),
      "-i", "python:3.12-alpine", "python3", "-I", "-c", std::string(view_worker_source()),
      // The worker's own wall clock: the 10 s time limit and 2 s more.
      "12"};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(read_file(docker / "stdin"), sample_input().dump());
  EXPECT_EQ(read_file(profile), view_seccomp_profile());
  // This process, by its id and start time.
  EXPECT_EQ(view_instance_label(), fmt::format("{}-{}", ::getpid(), *platform::process_start_time(::getpid())));

  // A fresh name for every run.
  ASSERT_THAT(run_room_view_container(sample_input(), docker.options()), Succeeds());
  // The second run has overwritten args, so this compares its name with the one kept from the
  // first.
  EXPECT_NE(split_nul(read_file(docker / "args")).at(4), args[4]);
  // After a normal end the --rm option already clears the container, so the runner must not send a
  // removal of its own.
  EXPECT_EQ(docker.rm_log(), "");
}

TEST(ViewRunner, DecidesOnTheClientsStatusAndOutput) {
  // The brackets balance, so depth is the sole reason not to parse them. A parsed array would be
  // refused as "invalid_view"; the code expected below shows that the reader gave up earlier.
  std::string deep_129(129, '[');
  deep_129 += std::string(129, ']');
  std::string deep_90000(90000, '[');
  deep_90000 += std::string(90000, ']');
  struct Case {
    const char* why;
    std::string output;
    // A limit shows in two ways: the client exits with 128 plus the signal number, as in 137 = 128
    // + 9 for SIGKILL, or is itself killed by the signal, which "kill -9 $$" does to the script's
    // own shell.
    std::string exit;  // the script's last command
    const char* code;  // null: a view
    std::string message;
  };
  // The rows also fix which finding wins. Output size comes before the status, a limit status
  // before a printed view, and error text before a view even with status 0. An "error" that is not
  // text is ignored, and a view printed with status 1 is not accepted. The 180,000 spaces are
  // within the limit and fail merely as no JSON; one more byte changes the code to
  // "view_too_large".
  const Case cases[] = {
      {"a view", R"({"html":"<b>v</b>"})", "exit 0", nullptr, ""},
      {"error text with status 0", R"({"html":"x","error":"boom"})", "exit 0", "python_error", "boom"},
      {"error text with status 1", R"({"error":"boom"})", "exit 1", "python_error", "boom"},
      {"error not text with status 0", R"({"html":"x","error":5})", "exit 0", nullptr, ""},
      {"a view with status 1", R"({"html":"x"})", "exit 1", "python_error", "Python did not produce a view."},
      {"status 137", R"({"html":"x"})", "exit 137", "view_limit",
       "Python reached its resource limit. Choose less data or simpler code."},
      {"status 152", "", "exit 152", "view_limit",
       "Python reached its resource limit. Choose less data or simpler code."},
      {"killed by SIGKILL", "", "kill -9 $$", "view_limit",
       "Python reached its resource limit. Choose less data or simpler code."},
      {"killed by SIGXCPU", "", "kill -XCPU $$", "view_limit",
       "Python reached its resource limit. Choose less data or simpler code."},
      {"no image: status 125, nothing printed", "", "exit 125", "runtime_unavailable", kNoView},
      {"not JSON", "hello", "exit 0", "runtime_unavailable", kNoView},
      {"two documents", R"({"html":"a"}{"html":"b"})", "exit 0", "runtime_unavailable", kNoView},
      {"129 levels deep", deep_129, "exit 0", "runtime_unavailable", kNoView},
      {"90,000 levels deep", deep_90000, "exit 0", "runtime_unavailable", kNoView},
      {"180,000 bytes", std::string(180000, ' '), "exit 0", "runtime_unavailable", kNoView},
      {"180,001 bytes", std::string(180001, ' '), "exit 0", "view_too_large",
       "The generated view exceeded its output limit."},
      {"too large beats a limit status", std::string(200000, ' '), "exit 137", "view_too_large",
       "The generated view exceeded its output limit."},
      {"invalid view", R"({"html":""})", "exit 0", "invalid_view", "Python must return up to 140 KB of HTML."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The script reads all its input before it answers. The output comes from a file, so quotes
    // and 200,000 bytes need not pass through the script's text.
    FakeDocker docker("cat > /dev/null; cat \"$dir/out\"; " + c.exit);
    write_file(docker / "out", c.output);
    const auto result = run_room_view_container(sample_input(), docker.options());
    if (c.code == nullptr) {
      EXPECT_THAT(result, Succeeds());
    } else {
      ASSERT_THAT(result, FailsWith(c.code));
      EXPECT_EQ(result.error().message, c.message);
    }
    // Only a container whose output was cut off may still be writing.
    const bool cut_off = c.output.size() > 180000;
    // The name in the removal must be the one given to the run, which is why it is read back from
    // args.
    EXPECT_EQ(docker.rm_log(), cut_off ? "rm -f " + split_nul(read_file(docker / "args")).at(4) + "\n" : "");
  }
}

TEST(ViewRunner, TimeOutKillsTheClientAndRemovesItsContainer) {
  struct Case {
    const char* why;
    const char* body;
  };
  // exec puts sleep in the shell's place, so killing the client ends it and closes its pipes. In
  // the second case a runner that waited for the end of the output would sit there until sleep
  // finishes.
  const Case cases[] = {
      {"client sleeps", "exec sleep 30"},
      // The shell is killed but its child keeps both pipes open.
      {"a descendant holds the pipes", "sleep 5; echo late"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeDocker docker(c.body);
    const auto started = std::chrono::steady_clock::now();
    // A limit of 300 ms keeps the test short. The message speaks of ten seconds all the same, as
    // its text does not follow the option.
    const auto result = run_room_view_container(sample_input(), docker.options(std::chrono::milliseconds(300)));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_THAT(result, FailsWith("view_timeout"));
    EXPECT_EQ(result.error().message, "The view exceeded its ten-second time limit. Choose less data or simpler code.");
    // Three seconds lies between the 300 ms limit and the 5 s of the shorter sleep, so waiting for
    // either child would fail here.
    EXPECT_LT(took, std::chrono::seconds(3));
    const auto name = split_nul(read_file(docker / "args")).at(4);
    // Killing the client does not stop a container, which runs under the Docker daemon; it has to
    // be removed by name.
    EXPECT_EQ(docker.rm_log(), "rm -f " + name + "\n");
  }
}

TEST(ViewRunner, NoClientProgramGivesTheStartDockerText) {
  TempDir empty;
  auto result = run_room_view_container(sample_input(), {.search_path = empty.path().string()});
  ASSERT_THAT(result, FailsWith("runtime_unavailable"));
  EXPECT_EQ(result.error().message, kNoClient);

  // A "docker" that is not executable does not count either.
  write_file(empty / "docker", "#!/bin/sh\nexit 0\n");
  // write_file alone does not make the file executable; FakeDocker adds that right as a separate
  // step.
  result = run_room_view_container(sample_input(), {.search_path = empty.path().string()});
  ASSERT_THAT(result, FailsWith("runtime_unavailable"));
  EXPECT_EQ(result.error().message, kNoClient);
}

TEST(ViewRunner, ClientThatLeavesTheInputUnreadStillAnswers) {
  // About 14 MB of Base64, far more than a pipe buffer holds: the writer
  // meets a closed pipe, which must neither end the program nor the run.
  FakeDocker docker(R"(printf '{"html":"<p>early</p>"}')");
  auto input = sample_input();
  // 10.5 MiB are 11,010,048 bytes, which Base64 turns into 14,680,064.
  input["file"]["bytes"] = base64_encode(std::string(10 * 1024 * 1024 + 512 * 1024, 'z'));
  const auto result = run_room_view_container(input, docker.options());
  ASSERT_THAT(result, Succeeds());
  EXPECT_EQ(result->html, "<p>early</p>");
}

// Listing /proc/self/fd opens a descriptor that is counted too. It is there in both counts, so
// comparing them still works.
std::size_t entries_in(const char* folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(ViewRunner, RepeatedRunsLeakNoDescriptorsOrThreads) {
  FakeDocker docker(R"(cat > /dev/null; printf '{"html":"x"}')");
  // A first run comes before the counts, so that whatever is opened once and then kept belongs to
  // the baseline and is not taken for a leak.
  ASSERT_THAT(run_room_view_container(sample_input(), docker.options()), Succeeds());
  const auto descriptors = entries_in("/proc/self/fd");
  const auto threads = entries_in("/proc/self/task");
  for (int i = 0; i < 200; ++i) {
    ASSERT_THAT(run_room_view_container(sample_input(), docker.options()), Succeeds()) << "run " << i;
  }
  // The counts must match exactly: a single descriptor left behind in 200 runs is enough to fail.
  EXPECT_EQ(entries_in("/proc/self/fd"), descriptors);
  // A thread that feeds or reads the client must have ended when the run returns, or it would be
  // counted here.
  EXPECT_EQ(entries_in("/proc/self/task"), threads);
}

}  // namespace
}  // namespace tesmora::views
