// Holds an flock on a file from a child process until told to let go: the
// writer of another desktop in tests of the cross-process lock files.
#pragma once

#include <filesystem>

#include <sys/types.h>

namespace tesmora::testing {

class ChildLockHolder {
 public:
  // Returns once the child holds the lock (creating the file). Throws when
  // the child could not be started or could not lock.
  explicit ChildLockHolder(const std::filesystem::path& lock_file);
  ~ChildLockHolder() { release(); }
  ChildLockHolder(const ChildLockHolder&) = delete;
  ChildLockHolder& operator=(const ChildLockHolder&) = delete;

  // Lets the child go and waits for it to end.
  void release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

}  // namespace tesmora::testing
