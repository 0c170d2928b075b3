/*
 * Checks starting a child with pipes on its standard input and output, from program lookup to exit
 * status. Most tests start a small shell script, exchange bytes with it through the pipe helpers
 * and compare the status from wait(). A PipeStop passed to the helpers lets a caller break off a
 * transfer. Some tests change the environment of the test process itself and have to put it back
 * before they go on.
 */
#include "platform/piped_process.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::platform {
namespace {

using testing::run_program;

TEST(PipedProcess, GetsOnlyItsPipesAndNullErrorWithOurEnvironment) {
  // Both ends would be inherited by a plain fork and exec, and would then show up as extra numbers
  // in the listing.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // deliberately not close-on-exec
  ASSERT_EQ(::setenv("TESMORA_CHILD_MARK", "kept", 1), 0);
  // $$ is the shell's own process id, so the listing shows the shell's descriptors and not those
  // that ls opens. The final cat shows that input arrives and that its end is seen, since cat
  // would otherwise not finish.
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
  // A child ended by a signal reports 128 plus the signal number: 15 for TERM gives 143, 24 for
  // XCPU gives 152.
  EXPECT_EQ(run_program("/bin/sh", {"-c", "kill -TERM $$"}).status, 128 + 15);
  EXPECT_EQ(run_program("/bin/sh", {"-c", "kill -XCPU $$"}).status, 152);
}

TEST(PipedProcess, FindsTheProgramOnTheGivenSearchPathOnly) {
  testing::TempDir first, second;
  testing::write_file(second / "tool", "#!/bin/sh\necho second\n");
  std::filesystem::permissions(second / "tool", std::filesystem::perms::owner_all);
  testing::write_file(first / "tool", "#!/bin/sh\necho first\n");  // not executable: skipped
  // The leading colon makes an empty first element, which must not stop the search from going on
  // to the next folders.
  const std::string path = ":" + first.path().string() + ":" + second.path().string();
  auto child = PipedProcess::start("tool", {}, path);
  ASSERT_TRUE(child.has_value());
  PipeStop stop;
  // The script reads no input; closing our end leaves nothing open towards the child but its
  // output.
  child->input().close();
  EXPECT_EQ(read_up_to(child->output().get(), 100, stop), "second\n");
  EXPECT_EQ(child->wait(), 0);
  // The only match is not executable, so nothing starts.
  EXPECT_FALSE(PipedProcess::start("tool", {}, first.path().string()).has_value());
  // sh is on the usual PATH, but a given search path replaces PATH and there is no falling back to
  // it.
  EXPECT_FALSE(PipedProcess::start("sh", {}, first.path().string()).has_value());
}

// Without a search path a bare name is looked up on PATH, or in the system's
// folders when PATH is unset; what cannot be executed starts nothing.
TEST(PipedProcess, LooksUpABareNameOnPathAndRefusesWhatItCannotRun) {
  testing::TempDir empty, plain;
  testing::write_file(plain / "tool", "#!/bin/sh\nexit 0\n");  // not executable
  const char* saved = std::getenv("PATH");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv or
  // unsetenv.
  const std::string saved_path = saved != nullptr ? saved : "";
  struct Case {
    const char* why;
    std::optional<std::string> path;  // PATH while starting; nullopt: unset
    std::string program;
    std::optional<int> status;  // nullopt: nothing starts
  };
  const Case cases[] = {
      {"on PATH", "/usr/bin:/bin", "sh", 4},
      {"PATH unset", std::nullopt, "sh", 4},
      {"not on PATH", empty.path().string(), "sh", std::nullopt},
      {"a path that is not executable", "/usr/bin:/bin", (plain / "tool").string(), std::nullopt},
      {"a path that does not exist", "/usr/bin:/bin", (empty / "missing").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.path) {
      ASSERT_EQ(::setenv("PATH", c.path->c_str(), 1), 0);
    } else {
      ASSERT_EQ(::unsetenv("PATH"), 0);
    }
    auto child = PipedProcess::start(c.program, {"-c", "exit 4"});
    // Put back before the result is checked, so a failing ASSERT does not leave the changed PATH
    // to later tests.
    ASSERT_EQ(::setenv("PATH", saved_path.c_str(), 1), 0);
    ASSERT_EQ(child.has_value(), c.status.has_value());
    if (child) { EXPECT_EQ(child->wait(), *c.status); }
  }
}

// With ChildStreams::null_device the child reads and writes /dev/null and
// the parent holds no pipe ends.
TEST(PipedProcess, NullDeviceStreamsGiveTheChildNoPipes) {
  testing::TempDir dir;
  const auto seen = dir / "seen";
  // The links are read in a subshell: the shell's own streams stay as given.
  const std::string script = "links=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$links\" > \"$0\"";
  // With sh -c the first argument after the script becomes $0, so the script writes its answer to
  // `seen`. It needs a file because it has no output pipe.
  auto child = PipedProcess::start("/bin/sh", {"-c", script, seen.string()}, std::nullopt, ChildStreams::null_device);
  ASSERT_TRUE(child.has_value());
  EXPECT_FALSE(child->input().valid());
  EXPECT_FALSE(child->output().valid());
  // With no pipe to signal the end, waiting is what makes sure that the file is complete.
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(testing::read_file(seen), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(PipedProcess, WritingToAGoneReaderFailsWithoutEndingTheProgram) {
  auto child = PipedProcess::start("/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(child.has_value());
  // The child is gone before the write starts, so no reader is left and the write cannot succeed
  // by filling the pipe's buffer.
  EXPECT_EQ(child->wait(), 0);
  PipeStop stop;
  EXPECT_FALSE(write_all_to_pipe(child->input().get(), std::string(1 << 20, 'x'), stop));
  // The failed write must not leave a SIGPIPE pending either, since it would strike as soon as the
  // signal was unblocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(PipedProcess, PollKillAndStopEndAHangingChild) {
  // exec turns the shell into sleep, so the kill hits the sleeping process itself and leaves no
  // grandchild holding the pipe.
  auto child = PipedProcess::start("/bin/sh", {"-c", "exec sleep 30"});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->poll().kind, ChildState::Kind::running);
  PipeStop stop;
  // Stopped before the read begins: the child writes nothing and keeps its output open, so an
  // unstopped read would wait 30 seconds.
  stop.stop();
  EXPECT_EQ(read_up_to(child->output().get(), 100, stop), "");  // returns at once
  EXPECT_TRUE(child->kill());
  // 137 is 128 plus 9, SIGKILL.
  EXPECT_EQ(child->wait(), 137);
  // The status is remembered after the child is reaped, so poll can still be asked.
  EXPECT_EQ(child->poll().status, 137);
  // Once the child is reaped its process id may belong to another process, so kill must refuse.
  EXPECT_FALSE(child->kill());
}

}  // namespace
}  // namespace tesmora::platform
