// Exclusive lock files that never wait: the lock of an account's sync store
// (sync.lock) and any other "one operation at a time" file.
//
// The lock is flock(LOCK_EX | LOCK_NB) on a descriptor of our own. flock
// locks belong to the open file description, not to the process (as fcntl
// locks do), so a second open of the same file in this same process is
// refused just like one in another process. The descriptor is close-on-exec,
// so a child process started while the lock is held never inherits it and
// the lock ends exactly when the FileLock goes away.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "platform/files.hpp"

namespace tesmora::platform {

enum class LockFailure {
  open_failed,  // the file could not be opened or created
  busy,         // someone holds the lock (or the lock could not be taken)
};

// An exclusive lock held on an open lock file; dropping it closes the file,
// which releases the lock. The file itself is never written nor removed.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  bool held() const { return fd_.valid(); }
  // Closes the file now, releasing the lock.
  void release() { fd_.close(); }

 private:
  friend std::expected<FileLock, LockFailure> try_lock_file(const std::filesystem::path&);
  friend struct FileLockAccess;
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Opens `path` for reading and writing, creating it (mode 0600) when missing
// and never truncating it, then takes the exclusive lock without waiting. A
// symbolic link at `path` is never followed: it fails with open_failed.
// Nothing stays open on failure.
[[nodiscard]] std::expected<FileLock, LockFailure> try_lock_file(const std::filesystem::path& path);

// How long lock_file_no_follow keeps trying a lock someone else holds: each
// failed attempt is followed by one pause, so the defaults wait about 45 s.
struct LockRetry {
  int attempts = 900;
  std::chrono::milliseconds pause{50};
};

enum class NoFollowLockFailure {
  link,         // the lock file is a symbolic link
  open_failed,  // it could not be opened or created
  lock_failed,  // flock failed for another reason than a holder
  held,         // every attempt met another holder
};

// Takes the exclusive lock on `path` for a writer that may wait for another
// process to finish. Unlike try_lock_file, a link at `path` is refused (lstat,
// then an O_NOFOLLOW open), and only "someone holds it" (EWOULDBLOCK) is
// retried: every other flock failure is reported at once. The file is opened
// O_RDWR|O_CREAT|O_NOFOLLOW|O_CLOEXEC (mode 0600), never truncated and never
// removed. The pauses block the calling thread.
[[nodiscard]] std::expected<FileLock, NoFollowLockFailure> lock_file_no_follow(const std::filesystem::path& path,
                                                                              LockRetry retry = {});

}  // namespace tesmora::platform
