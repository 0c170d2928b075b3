#include "platform/file_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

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

}  // namespace tesmora::platform
