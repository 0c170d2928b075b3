#include "platform/process.hpp"

#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tesmora::platform {
namespace {

// The fields count from the last ')', whatever the name holds; a line cut
// before field 22 or with a field that is no number reads as nothing.
TEST(ProcessStat, ReadsStateParentAndStartTimeFromTheLine) {
  const std::string tail = " 1 1 0 -1 4194560 10 0 0 0 5 6 0 0 20 0 1 0 987654 1000 50";
  struct Case {
    const char* why;
    std::string line;
    std::optional<ProcessStat> want;
  };
  const Case cases[] = {
      {"plain name", "42 (sh) S 7" + tail + "\n", ProcessStat{'S', 7, 987654}},
      {"name with spaces and parentheses", "42 (a) b (c)) Z 9" + tail, ProcessStat{'Z', 9, 987654}},
      {"cut before the start time", "42 (sh) S 7 1 1 0", std::nullopt},
      {"parent no number", "42 (sh) S x" + tail, std::nullopt},
      {"no name at all", "42 sh S 7" + tail, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto got = parse_process_stat(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->state, c.want->state);
    EXPECT_EQ(got->parent, c.want->parent);
    EXPECT_EQ(got->start_time, c.want->start_time);
  }
}

TEST(ProcessStat, ThisProcessHasItsParentAndAStartTime) {
  const auto self = read_process_stat(current_process_id());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->parent, static_cast<std::uint64_t>(::getppid()));
  EXPECT_EQ(process_start_time(current_process_id()), self->start_time);
  // Above the kernel's largest process id: no such process.
  EXPECT_FALSE(read_process_stat(std::uint64_t{1} << 23).has_value());
}

// A child that exited and is not reaped yet is a zombie: it still has a stat
// line, but no start time, since it no longer names a running process.
TEST(ProcessStat, AZombieHasNoStartTime) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // exited, not reaped
  const auto zombie = read_process_stat(static_cast<std::uint64_t>(child));
  ASSERT_TRUE(zombie.has_value());
  EXPECT_EQ(zombie->state, 'Z');
  EXPECT_EQ(zombie->parent, current_process_id());
  EXPECT_FALSE(process_start_time(static_cast<std::uint64_t>(child)).has_value());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(read_process_stat(static_cast<std::uint64_t>(child)).has_value());
}

}  // namespace
}  // namespace tesmora::platform
