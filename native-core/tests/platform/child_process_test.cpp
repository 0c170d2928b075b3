#include "platform/child_process.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/random.hpp"
#include "support/crash_points.hpp"
#include "support/programs.hpp"
#include "support/wait_until.hpp"

namespace tesmora::platform {
namespace {

using tesmora::testing::read_proc_text;

// Live processes whose command line holds `mark`: the programs, or with
// `keepers` the keepers (named tesmora-keeper, their unit on the command
// line).
std::vector<std::string> processes_marked(const std::string& mark, bool keepers = false) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto text = read_proc_text(it->path() / "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') continue;
    if ((read_proc_text(it->path() / "comm") == "tesmora-keeper\n") != keepers) continue;
    if (read_proc_text(it->path() / "cmdline").find(mark) != std::string::npos) found.push_back(name);
  }
  return found;
}

// A sleep of a length no other process uses, so it can be found.
std::string unique_sleep() {
  const auto id = random_id().value();
  return "9" + std::to_string(std::stoul(id.substr(0, 6), nullptr, 16) % 1000) + "." +
         std::to_string(std::stoul(id.substr(6, 4), nullptr, 16));
}

Command shell(const std::string& script, std::string unit = {}) {
  return {"/bin/sh", {"-c", script}, std::filesystem::temp_directory_path(), std::move(unit)};
}

// What a program leaves when it tries to get away: a process in a session
// of its own with an empty environment, and one in our session with the
// unit label changed, both with their output on /dev/null.
std::string escapees(const std::string& mark) {
  return "setsid env -i sleep " + mark + " >/dev/null 2>&1 & TESMORA_PROCESS_UNIT=elsewhere sleep " + mark +
         " >/dev/null 2>&1 & ";
}

TEST(ChildProcess, AShortRunEndsWhatItsProgramLeft) {
  const auto mark = unique_sleep();
  const auto run = run_short(shell(escapees(mark) + "echo '{}'"), std::chrono::seconds(20), 1024);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->outcome, ShortRunResult::Outcome::exited);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->output, "{}\n");
  EXPECT_THAT(processes_marked(mark), ::testing::IsEmpty());
}

TEST(ChildProcess, EndingAUnitEndsEveryContainerBelowIt) {
  const auto mark = unique_sleep();
  const std::string unit = "test-unit:" + mark;
  ASSERT_TRUE(start_detached(shell(escapees(mark) + "exec sleep " + mark, unit + "/one")).has_value());
  ASSERT_TRUE(start_detached(shell("exec sleep " + mark, unit + "/two")).has_value());
  ASSERT_TRUE(start_detached(shell("exec sleep " + mark, "other-" + unit)).has_value());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (processes_marked(mark).size() < 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(processes_marked(mark).size(), 5u);

  const auto ended = end_unit(unit, std::chrono::milliseconds(200));
  EXPECT_EQ(ended.found, 4u);
  EXPECT_EQ(ended.remaining, 0u);
  EXPECT_EQ(processes_marked(mark).size(), 1u) << "another unit's process is left alone";
  EXPECT_EQ(end_unit("other-" + unit, std::chrono::milliseconds(0)).found, 1u);
  EXPECT_THAT(processes_marked(mark), ::testing::IsEmpty());
  EXPECT_THAT(processes_marked(mark, /*keepers=*/true), ::testing::IsEmpty());
}

using tesmora::testing::wait_until;
constexpr std::chrono::seconds kWait{20};

// The fields of /proc/<pid>/stat after the name: state, parent, group,
// session.
struct StatFields {
  char state = '?';
  long parent = 0, group = 0, session = 0;
};
StatFields stat_fields(const std::string& pid) {
  const auto text = read_proc_text("/proc/" + pid + "/stat");
  StatFields fields;
  std::istringstream rest(text.substr(text.rfind(')') + 1));
  rest >> fields.state >> fields.parent >> fields.group >> fields.session;
  return fields;
}

// The one keeper whose unit holds `mark`, once there is one.
std::string keeper_of(const std::string& mark) {
  std::vector<std::string> keepers;
  (void)wait_until(kWait, [&] { return (keepers = processes_marked(mark, true)).size() == 1; });
  return keepers.size() == 1 ? keepers[0] : std::string();
}

// Anonymous memory of `pid` in kB (RssAnon of /proc/<pid>/status): every
// page it wrote, its private dirty pages included, and every page it still
// shares with a process it was forked from.
long anonymous_kb(const std::string& pid) {
  const auto text = read_proc_text("/proc/" + pid + "/status");
  const auto at = text.find("RssAnon:");
  return at == std::string::npos ? -1 : std::stol(text.substr(at + 8));
}

TEST(ChildProcess, TheKeeperIsASmallProgramOfItsOwnOutsideTheGroupAndSessionItKeeps) {
  const auto mark = unique_sleep();
  const std::string unit = "test-unit:" + mark;
  ASSERT_TRUE(start_detached(shell("exec sleep " + mark, unit)).has_value());
  const auto keeper = keeper_of(mark);
  ASSERT_FALSE(keeper.empty());
  std::vector<std::string> programs;
  ASSERT_TRUE(wait_until(kWait, [&] { return (programs = processes_marked(mark)).size() == 1; }));

  EXPECT_EQ(read_proc_text("/proc/" + keeper + "/cmdline"), std::string("tesmora-keeper\0", 15) + unit + '\0');
  EXPECT_NE(read_proc_text("/proc/" + keeper + "/comm"), read_proc_text("/proc/self/comm"));
  const auto keeper_stat = stat_fields(keeper);
  const auto program_stat = stat_fields(programs[0]);
  EXPECT_EQ(keeper_stat.parent, static_cast<long>(::getpid()));
  EXPECT_EQ(program_stat.parent, std::stol(keeper));
  EXPECT_EQ(program_stat.group, std::stol(programs[0])) << "the program leads a group of its own";
  EXPECT_EQ(program_stat.session, std::stol(programs[0])) << "and a session of its own";
  EXPECT_EQ(keeper_stat.group, std::stol(keeper)) << "the keeper is in a group of its own";
  EXPECT_EQ(keeper_stat.session, static_cast<long>(::getsid(0))) << "in this process's session";

  // This process writes a large heap after the start: the keeper, a program
  // of its own, keeps no copy of it.
  constexpr std::size_t kHeapBytes = 64u << 20;
  std::vector<char> heap(kHeapBytes);
  for (std::size_t at = 0; at < heap.size(); at += 4096) heap[at] = static_cast<char>(at);
  constexpr long kFewMegabytesKb = 4096;
  const auto keeper_kb = anonymous_kb(keeper);
  EXPECT_GE(keeper_kb, 0);
  EXPECT_LT(keeper_kb, kFewMegabytesKb);
  EXPECT_GT(anonymous_kb("self"), static_cast<long>(kHeapBytes / 1024)) << "the heap was written";

  EXPECT_EQ(end_unit(unit, std::chrono::milliseconds(0)).remaining, 0u);
  EXPECT_THAT(processes_marked(mark, true), ::testing::IsEmpty());
}

// `kill -9 0` and a SIGSTOP to the keeper from inside a container: the
// first kills only the program's own group, what it left in a session of
// its own is still ended with the container; the second is noticed and
// ends the container while this process runs.
TEST(ChildProcess, NeitherAKillOfItsGroupNorAStopOfItsKeeperLetsAnythingOut) {
  const auto mark = unique_sleep();
  // A sleep in a session of its own, which the shell waits to have left its
  // session before it goes on.
  const std::string leaves = "setsid sleep " + mark +
                             " >/dev/null 2>&1 & "
                             "while [ \"$(cut -d' ' -f6 /proc/$!/stat)\" = \"$(cut -d' ' -f6 /proc/$$/stat)\" ]; do :; done; ";
  {
    SCOPED_TRACE("a short run kills its group");
    const auto run = run_short(shell(leaves + "kill -9 0", "short-kill:" + mark), std::chrono::seconds(20), 16);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->outcome, ShortRunResult::Outcome::exited) << "the keeper outlived the kill and reported";
    EXPECT_EQ(run->exit_code, 128 + SIGKILL);
    EXPECT_THAT(processes_marked(mark), ::testing::IsEmpty());
  }
  {
    SCOPED_TRACE("a short run stops its keeper");
    const auto started = std::chrono::steady_clock::now();
    const auto run = run_short(shell(leaves + "kill -STOP $PPID; exec sleep " + mark, "short-stop:" + mark),
                               std::chrono::seconds(60), 16);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->outcome, ShortRunResult::Outcome::wait_failed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "long before its time-out";
    EXPECT_THAT(processes_marked(mark), ::testing::IsEmpty());
  }
  {
    SCOPED_TRACE("a detached run kills its group");
    const std::string unit = "detached-kill:" + mark;
    ASSERT_TRUE(start_detached(shell(leaves + "kill -9 0", unit)).has_value());
    const auto keeper = keeper_of(unit);
    ASSERT_FALSE(keeper.empty());
    // The shell is gone, its setsid child left alone under the keeper.
    ASSERT_TRUE(wait_until(kWait, [&] {
      const auto programs = processes_marked(mark);
      return programs.size() == 1 && read_proc_text("/proc/" + programs[0] + "/cmdline").starts_with("sleep");
    }));
    EXPECT_THAT(processes_marked(unit, true), ::testing::ElementsAre(keeper));
    const auto ended = end_unit(unit, std::chrono::milliseconds(200));
    EXPECT_EQ(ended.found, 1u);
    EXPECT_EQ(ended.remaining, 0u);
    EXPECT_THAT(processes_marked(mark), ::testing::IsEmpty());
    EXPECT_THAT(processes_marked(unit, true), ::testing::IsEmpty());
  }
  {
    SCOPED_TRACE("a detached run stops its keeper");
    const std::string unit = "detached-stop:" + mark;
    ASSERT_TRUE(start_detached(shell(leaves + "kill -STOP $PPID; exec sleep " + mark, unit)).has_value());
    // Nobody ends the unit: the container ends by itself, this process
    // having noticed the stopped keeper.
    EXPECT_TRUE(wait_until(kWait, [&] {
      return processes_marked(mark).empty() && processes_marked(unit, true).empty();
    }));
    EXPECT_EQ(end_unit(unit, std::chrono::milliseconds(0)), EndedUnit{});
  }
}

TEST(ChildProcess, AFailedStartGivesTheErrnoAndLeavesNothing) {
  const auto run = run_short({"/nonexistent/program", {}, std::filesystem::temp_directory_path(), "u"},
                             std::chrono::seconds(5), 16);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), ENOENT);
  const auto detached = start_detached({"/bin/sh", {}, "/nonexistent/folder", "u"});
  ASSERT_FALSE(detached.has_value());
  EXPECT_EQ(detached.error(), ENOENT);
}

// The owner dies while its keeper is stopped: the kernel continues the
// keeper (its process group is orphaned then, with a stopped member), which
// finds its lifeline closed and ends the container. The owner is a forked
// child that stops the keeper itself and exits as soon as it is stopped.
TEST(ChildProcess, AKeeperStoppedWhenItsOwnerDiesStillEndsItsContainer) {
  const auto mark = unique_sleep();
  const std::string unit = "owner-dies:" + mark;
  const int status = tesmora::testing::run_in_child([&] {
    if (!start_detached(shell("exec sleep " + mark, unit))) ::_exit(3);
    const auto keeper = keeper_of(unit);
    if (keeper.empty() || ::kill(static_cast<pid_t>(std::stol(keeper)), SIGSTOP) != 0) ::_exit(4);
    if (!wait_until(kWait, [&] { return stat_fields(keeper).state == 'T'; }, std::chrono::milliseconds(0))) {
      ::_exit(5);
    }
    ::_exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_TRUE(wait_until(kWait, [&] { return processes_marked(mark).empty() && processes_marked(unit, true).empty(); }));
}

}  // namespace
}  // namespace tesmora::platform
