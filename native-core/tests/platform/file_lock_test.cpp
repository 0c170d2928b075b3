#include "platform/file_lock.hpp"

#include <cstdlib>
#include <string>

#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::platform {
namespace {

using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

// Exit status of flock(1) asking for the same lock from another process
// without waiting: 0 when it got the lock, 75 when it was held.
int other_process_lock_status(const std::filesystem::path& path) {
  const std::string command = "flock -n -E 75 '" + path.string() + "' true";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileLock, ExclusiveAgainstThisAndOtherProcessesUntilReleased) {
  TempDir dir;
  const auto path = dir / "sync.lock";
  auto first = try_lock_file(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::filesystem::exists(path));

  // flock belongs to the open file, so a second handle here is refused too.
  auto second = try_lock_file(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), LockFailure::busy);
  EXPECT_EQ(other_process_lock_status(path), 75);

  first->release();
  EXPECT_FALSE(first->held());
  EXPECT_EQ(other_process_lock_status(path), 0);
  auto again = try_lock_file(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->held());
}

TEST(FileLock, AChildStartedWhileLockedDoesNotKeepTheLock) {
  TempDir dir;
  const auto path = dir / "sync.lock";
  auto lock = try_lock_file(path);
  ASSERT_TRUE(lock.has_value());
  // A child that outlives the release: had it inherited the descriptor, the
  // lock would stay held after release().
  ASSERT_EQ(std::system("sleep 2 </dev/null >/dev/null 2>&1 &"), 0);
  lock->release();
  EXPECT_EQ(other_process_lock_status(path), 0);
}

TEST(FileLock, NeverTruncatesAndFailsToOpenInAMissingFolder) {
  TempDir dir;
  write_file(dir / "sync.lock", "kept");
  {
    auto lock = try_lock_file(dir / "sync.lock");
    ASSERT_TRUE(lock.has_value());
  }
  EXPECT_EQ(read_file(dir / "sync.lock"), "kept");
  auto missing = try_lock_file(dir / "no" / "sync.lock");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), LockFailure::open_failed);
}

TEST(Files, HardLinkNeverReplaces) {
  TempDir dir;
  write_file(dir / "a", "new");
  write_file(dir / "taken", "old");
  EXPECT_FALSE(platform::create_hard_link(dir / "a", dir / "taken"));
  EXPECT_EQ(read_file(dir / "taken"), "old");
  ASSERT_TRUE(platform::create_hard_link(dir / "a", dir / "b"));
  EXPECT_EQ(read_file(dir / "b"), "new");
}

TEST(Files, ReadUpToTellsMissingFromFailedAndCaps) {
  TempDir dir;
  write_file(dir / "f", "abcdef");
  const auto capped = read_file_prefix(dir / "f", 4);
  EXPECT_EQ(capped.status, FilePrefix::Status::read);
  EXPECT_EQ(capped.bytes, "abcd");
  EXPECT_EQ(read_file_prefix(dir / "f", 100).bytes, "abcdef");
  EXPECT_EQ(read_file_prefix(dir / "none", 4).status, FilePrefix::Status::missing);
  // A folder opens but cannot be read.
  EXPECT_EQ(read_file_prefix(dir.path(), 4).status, FilePrefix::Status::failed);
}

}  // namespace
}  // namespace tesmora::platform
