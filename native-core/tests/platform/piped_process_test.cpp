#include "platform/piped_process.hpp"

#include <cstdlib>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::platform {
namespace {

using testing::run_program;

TEST(PipedProcess, GetsOnlyItsPipesAndNullErrorWithOurEnvironment) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // deliberately not close-on-exec
  ASSERT_EQ(::setenv("TESMORA_CHILD_MARK", "kept", 1), 0);
  const auto run = run_program("/bin/sh", {"-c", "ls -1 /proc/$$/fd; readlink /proc/$$/fd/2; "
                                                 "echo \"$TESMORA_CHILD_MARK\"; cat"},
                               "from stdin");
  ::close(leaked[0]);
  ::close(leaked[1]);
  ::unsetenv("TESMORA_CHILD_MARK");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "0\n1\n2\n/dev/null\nkept\nfrom stdin");
}

TEST(PipedProcess, ReportsExitCodesAndSignalsLikeAShell) {
  EXPECT_EQ(run_program("/bin/sh", {"-c", "exit 3"}).status, 3);
  EXPECT_EQ(run_program("/bin/sh", {"-c", "kill -TERM $$"}).status, 128 + 15);
  EXPECT_EQ(run_program("/bin/sh", {"-c", "kill -XCPU $$"}).status, 152);
}

TEST(PipedProcess, FindsTheProgramOnTheGivenSearchPathOnly) {
  testing::TempDir first, second;
  testing::write_file(second / "tool", "#!/bin/sh\necho second\n");
  std::filesystem::permissions(second / "tool", std::filesystem::perms::owner_all);
  testing::write_file(first / "tool", "#!/bin/sh\necho first\n");  // not executable: skipped
  const std::string path = ":" + first.path().string() + ":" + second.path().string();
  auto child = PipedProcess::start("tool", {}, path);
  ASSERT_TRUE(child.has_value());
  PipeStop stop;
  child->input().close();
  EXPECT_EQ(read_up_to(child->output().get(), 100, stop), "second\n");
  EXPECT_EQ(child->wait(), 0);
  EXPECT_FALSE(PipedProcess::start("tool", {}, first.path().string()).has_value());
  EXPECT_FALSE(PipedProcess::start("sh", {}, first.path().string()).has_value());
}

TEST(PipedProcess, WritingToAGoneReaderFailsWithoutEndingTheProgram) {
  auto child = PipedProcess::start("/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->wait(), 0);
  PipeStop stop;
  EXPECT_FALSE(write_all_to_pipe(child->input().get(), std::string(1 << 20, 'x'), stop));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(PipedProcess, PollKillAndStopEndAHangingChild) {
  auto child = PipedProcess::start("/bin/sh", {"-c", "exec sleep 30"});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->poll().kind, ChildState::Kind::running);
  PipeStop stop;
  stop.stop();
  EXPECT_EQ(read_up_to(child->output().get(), 100, stop), "");  // returns at once
  EXPECT_TRUE(child->kill());
  EXPECT_EQ(child->wait(), 137);
  EXPECT_EQ(child->poll().status, 137);
  EXPECT_FALSE(child->kill());
}

}  // namespace
}  // namespace tesmora::platform
