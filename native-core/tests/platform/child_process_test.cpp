#include "platform/child_process.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/helpers.hpp"
#include "platform/random.hpp"

namespace tesmora::platform {
namespace {

// Live processes whose command line holds `mark`.
std::vector<std::string> processes_marked(const std::string& mark) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') continue;
    std::ifstream cmdline(it->path() / "cmdline");
    const std::string line((std::istreambuf_iterator<char>(cmdline)), {});
    if (line.find(mark) != std::string::npos) found.push_back(name);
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

}  // namespace
}  // namespace tesmora::platform
