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
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Opens `path` for reading and writing, creating it (mode 0600) when missing
// and never truncating it, then takes the exclusive lock without waiting.
// A symbolic link at `path` is never followed (open_failed). Nothing stays
// open on failure.
[[nodiscard]] std::expected<FileLock, LockFailure> try_lock_file(const std::filesystem::path& path);

}  // namespace tesmora::platform
