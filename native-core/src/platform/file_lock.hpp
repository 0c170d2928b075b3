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
  busy,         // another open file holds the lock
  lock_failed,  // the lock call itself failed (a file system that cannot lock)
  link,         // the path is a symbolic link (only when links are refused)
};

// An open lock file whose lock has not been taken yet, for callers that
// retry the lock on the same open file.
class LockFile {
 public:
  // Opens `path` for reading and writing, creating it (mode 0600) when
  // missing and never truncating it. With `refuse_link`, a symbolic link at
  // `path` is not followed: `link`.
  [[nodiscard]] static std::expected<LockFile, LockFailure> open(const std::filesystem::path& path,
                                                                 bool refuse_link = false);
  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) noexcept = default;

  // One attempt at the exclusive lock, without waiting: `busy` when another
  // open file holds it, `lock_failed` when the call fails otherwise.
  [[nodiscard]] std::expected<void, LockFailure> try_lock();

 private:
  friend class FileLock;
  explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// An exclusive lock held on an open lock file; dropping it closes the file,
// which releases the lock. The file itself is never written nor removed.
class FileLock {
 public:
  FileLock() = default;
  // The lock of `file`, whose try_lock() succeeded.
  explicit FileLock(LockFile&& file) : fd_(std::move(file.fd_)) {}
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

// LockFile::open(path) and one try_lock(). Nothing stays open on failure.
[[nodiscard]] std::expected<FileLock, LockFailure> try_lock_file(const std::filesystem::path& path);

}  // namespace tesmora::platform
