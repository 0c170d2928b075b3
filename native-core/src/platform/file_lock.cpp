/*
 * Both functions open or create the lock file, hand the descriptor to a UniqueFd and try flock
 * without blocking, so a failed attempt to lock also closes the file. On success the descriptor
 * moves into the returned FileLock, which then holds the lock. try_lock_file tries once, while
 * lock_file_no_follow retries on the same descriptor.
 */
#include "platform/file_lock.hpp"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace tesmora::platform {

std::expected<FileLock, LockFailure> try_lock_file(const std::filesystem::path& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
  } while (raw < 0 && errno == EINTR);
  UniqueFd fd(raw);
  if (!fd.valid()) return std::unexpected(LockFailure::open_failed);
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  // Any failure counts as busy: a held lock and a file system that cannot
  // lock both mean this operation cannot run alone now.
  if (rc != 0) return std::unexpected(LockFailure::busy);
  return FileLock(std::move(fd));
}

// FileLock's constructor is private; this friend lets lock_file_no_follow build one.
struct FileLockAccess {
  static FileLock make(UniqueFd fd) { return FileLock(std::move(fd)); }
};

std::expected<FileLock, NoFollowLockFailure> lock_file_no_follow(const std::filesystem::path& path,
                                                                LockRetry retry) {
  struct stat seen {};
  // A failed lstat is no error here: a file that does not exist yet is created by the open below.
  if (::lstat(path.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode)) {
    return std::unexpected(NoFollowLockFailure::link);
  }
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (raw < 0 && errno == EINTR);
  // ELOOP: the name became a link after the lstat.
  if (raw < 0) return std::unexpected(errno == ELOOP ? NoFollowLockFailure::link : NoFollowLockFailure::open_failed);
  UniqueFd fd(raw);
  for (int attempt = 0; attempt < retry.attempts; ++attempt) {
    int rc;
    // An interrupted flock is repeated at once and uses up no attempt.
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return FileLockAccess::make(std::move(fd));
    if (errno != EWOULDBLOCK) return std::unexpected(NoFollowLockFailure::lock_failed);
    std::this_thread::sleep_for(retry.pause);
  }
  return std::unexpected(NoFollowLockFailure::held);
}

}  // namespace tesmora::platform
