/*
 * Forks a child that takes an exclusive flock and keeps it until told to end. Two pipes join the
 * processes: the child reports over `ready` that it holds the lock, then blocks on `let_go` until
 * the parent writes a byte or its end closes. The kernel drops the lock when the child exits, so
 * release waits for that exit.
 */
#include "support/child_lock_holder.hpp"

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesmora::testing {

ChildLockHolder::ChildLockHolder(const std::filesystem::path& lock_file) {
  // Made before the fork, because allocating memory in the child would not be async-signal-safe.
  const std::string path = lock_file.string();
  int ready[2];
  int let_go[2];
  if (::pipe(ready) != 0 || ::pipe(let_go) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    ::close(ready[0]);
    ::close(let_go[1]);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1) ::_exit(3);
    (void)::read(let_go[0], &c, 1);  // a byte, or end of file when the test ends
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(let_go[0]);
  release_fd_ = let_go[1];
  char c = 0;
  // Blocks until the child reports the lock. If the child exits first, the read gives 0 for end of
  // file, which works only because the parent has closed its own copy of the write end.
  const bool locked = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  if (!locked) {
    release();
    throw std::runtime_error("child could not lock");
  }
}

void ChildLockHolder::release() {
  // Makes a repeated call harmless, such as the destructor's after an explicit release: pid_ is -1
  // once the child has been waited for.
  if (pid_ <= 0) return;
  const char c = 'x';
  (void)::write(release_fd_, &c, 1);
  ::close(release_fd_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace tesmora::testing
