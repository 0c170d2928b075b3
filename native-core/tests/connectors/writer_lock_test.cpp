#include "workspace/connectors/writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::TempDir;
using Clock = std::chrono::steady_clock;

class WriterLockTest : public ::testing::Test {
 protected:
  fs::path lock_path() const { return connector_->path("writer.lock"); }

  // Another process takes the lock, tells us, holds it for `hold` and exits.
  pid_t hold_elsewhere(std::chrono::milliseconds hold) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      // Never waits: a lock held by this test's process is a fault of the
      // test, and the parent sees it as a closed pipe.
      const int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      ::usleep(static_cast<useconds_t>(std::chrono::microseconds(hold).count()));
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the holder could not take the lock";
    ::close(ready[0]);
    return child;
  }

  static void reap(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
  }

  TempDir dir_;
  std::shared_ptr<Connector> connector_ = tesmora::testing::make_test_connector(kPohodaConnector, dir_.path());
};

TEST_F(WriterLockTest, CreatesAnEmptyPrivateFileLocksItAndLeavesItAfterRelease) {
  {
    auto lock = lock_connector_writer(*connector_);
    ASSERT_THAT(lock, Succeeds());
    EXPECT_TRUE(lock->held());
    struct stat info {};
    ASSERT_EQ(::lstat(lock_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Another open file, in this very process, is refused.
    const auto second = lock_connector_writer(*connector_, 3, std::chrono::milliseconds(1));
    ASSERT_THAT(second, FailsWith("connector_busy"));
    EXPECT_EQ(second.error().message, "Another Tesmora window is changing the connector. Try again in a moment.");
  }
  EXPECT_TRUE(fs::exists(lock_path()));
  EXPECT_EQ(fs::file_size(lock_path()), 0u);
  EXPECT_THAT(lock_connector_writer(*connector_), Succeeds());
}

TEST_F(WriterLockTest, ALinkIsRefusedWithoutAnAttempt) {
  tesmora::testing::write_file(dir_ / "target", "kept");
  fs::create_symlink(dir_ / "target", lock_path());
  // Locked elsewhere through the link's target: a lock attempt would wait.
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open((dir_ / "target").c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    ::sleep(5);
    ::_exit(0);
  }
  const auto start = Clock::now();
  const auto lock = lock_connector_writer(*connector_);
  ::kill(holder, SIGKILL);
  reap(holder);
  ASSERT_THAT(lock, FailsWith("connector_state"));
  EXPECT_EQ(lock.error().message, "The connector lock needs review.");
  // Far below the holder's 5 s: the lock was never waited for.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(tesmora::testing::read_file(dir_ / "target"), "kept");

  fs::remove(lock_path());
  fs::create_symlink(dir_ / "missing", lock_path());
  EXPECT_THAT(lock_connector_writer(*connector_), FailsWith("connector_state"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(WriterLockTest, AMissingConnectorFolderIsAnIoErrorAndIsNotCreated) {
  fs::remove_all(connector_->folder());
  EXPECT_THAT(lock_connector_writer(*connector_), FailsWith("io_error"));
  EXPECT_FALSE(fs::exists(connector_->folder()));
}

TEST_F(WriterLockTest, GivesUpWithTheBusyErrorAfterTheLastAttempt) {
  const pid_t holder = hold_elsewhere(std::chrono::seconds(30));
  const auto start = Clock::now();
  const auto busy = lock_connector_writer(*connector_, 25, std::chrono::milliseconds(10));
  const auto waited = Clock::now() - start;
  ::kill(holder, SIGKILL);
  reap(holder);
  ASSERT_THAT(busy, FailsWith("connector_busy"));
  // A pause after each refused attempt, the last one included.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
}

// A holder that lets go after 3 s is outwaited at about the 31st attempt
// of 100 ms each, well inside the limit.
TEST_F(WriterLockTest, WaitsForAnotherProcessThatLetsGo) {
  const pid_t holder = hold_elsewhere(std::chrono::seconds(3));
  const auto start = Clock::now();
  const auto lock = lock_connector_writer(*connector_);
  const auto waited = Clock::now() - start;
  reap(holder);
  ASSERT_THAT(lock, Succeeds());
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::milliseconds(kWriterLockAttempts) * 100);
}

}  // namespace
}  // namespace tesmora::workspace
