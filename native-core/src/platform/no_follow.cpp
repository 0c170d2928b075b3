/*
 * Examines a path by lstat, or opens it and describes the result by fstat on the descriptor. Since
 * the type and size come from the open file, replacing the name afterwards cannot make them
 * describe another file than the one read_opened reads.
 */
#include "platform/no_follow.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesmora::platform {

std::optional<EntryType> entry_type_no_follow(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return EntryType::missing;
    return std::nullopt;
  }
  if (S_ISLNK(info.st_mode)) return EntryType::symlink;
  if (S_ISREG(info.st_mode)) return EntryType::regular;
  if (S_ISDIR(info.st_mode)) return EntryType::folder;
  return EntryType::other;
}

std::expected<OpenedFile, OpenFailure> open_no_follow(const std::filesystem::path& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    // With O_NOFOLLOW, open reports a link as the last part of the path with ELOOP.
    if (errno == ELOOP) return std::unexpected(OpenFailure::link);
    if (errno == ENOENT) return std::unexpected(OpenFailure::missing);
    return std::unexpected(OpenFailure::failed);
  }
  OpenedFile opened{UniqueFd(raw)};
  struct stat info {};
  if (::fstat(opened.fd.get(), &info) != 0) {
    const int reason = errno;
    opened.fd.close();  // before errno is set back, so the close cannot change it
    errno = reason;
    return std::unexpected(OpenFailure::failed);
  }
  // Another kind of entry is still a successful open; the caller must check regular before
  // reading.
  opened.regular = S_ISREG(info.st_mode);
  opened.size = static_cast<std::uint64_t>(info.st_size);
  return opened;
}

std::optional<std::string> read_opened(const OpenedFile& file, std::size_t max_bytes) {
  return read_up_to(file.fd.get(), max_bytes);
}

}  // namespace tesmora::platform
