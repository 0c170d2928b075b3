#include "platform/file_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace tesmora::platform {

std::expected<LockFile, LockFailure> LockFile::open(const std::filesystem::path& path, bool refuse_link) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY;
  if (refuse_link) flags |= O_NOFOLLOW;
  int raw;
  do {
    raw = ::open(path.c_str(), flags, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(refuse_link && errno == ELOOP ? LockFailure::link : LockFailure::open_failed);
  return LockFile(UniqueFd(raw));
}

std::expected<void, LockFailure> LockFile::try_lock() {
  int rc;
  do {
    rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  return std::unexpected(errno == EWOULDBLOCK ? LockFailure::busy : LockFailure::lock_failed);
}

std::expected<FileLock, LockFailure> try_lock_file(const std::filesystem::path& path) {
  auto file = LockFile::open(path);
  if (!file) return std::unexpected(file.error());
  if (auto locked = file->try_lock(); !locked) return std::unexpected(locked.error());
  return FileLock(std::move(*file));
}

}  // namespace tesmora::platform
