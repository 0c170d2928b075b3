/*
 * Identifies files by stamp and reads their content, working from descriptors or from a name
 * inside an open folder. The three stamp functions accept different kinds of files but share one
 * conversion, so an unchanged file gives equal stamps whichever of them took it. FolderFileReader
 * yields descriptors that regular_file_stamp and read_into can then use.
 */
#include "platform/folder_files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesmora::platform {

namespace {

// The access time is left out, so merely reading a file does not change its stamp.
FileStamp stamp_from(const struct stat& info) {
  return FileStamp{.device = static_cast<std::uint64_t>(info.st_dev),
                   .inode = static_cast<std::uint64_t>(info.st_ino),
                   .size = static_cast<std::uint64_t>(info.st_size),
                   .modified = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec},
                   .changed = {info.st_ctim.tv_sec, info.st_ctim.tv_nsec}};
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_NOATIME;

}  // namespace

std::optional<FileStamp> stamp_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return stamp_from(info);
}

std::optional<FileStamp> regular_file_stamp(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_from(info);
}

std::optional<FileStamp> regular_file_stamp_at(int folder_fd, const char* name) {
  struct stat info {};
  if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_from(info);
}

FolderFileReader::FolderFileReader(int folder_fd) : folder_fd_(folder_fd), flags_(kReadFlags) {}

UniqueFd FolderFileReader::open(const char* name) {
  int fd = ::openat(folder_fd_, name, flags_);
  // Once the flag is cleared, a further EPERM is not retried and comes back as an invalid
  // descriptor.
  if (fd < 0 && errno == EPERM && (flags_ & O_NOATIME) != 0) {
    flags_ &= ~O_NOATIME;
    fd = ::openat(folder_fd_, name, flags_);
  }
  return UniqueFd(fd);
}

std::optional<std::size_t> read_into(int fd, std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t asked = buffer.size() - filled;
    const ssize_t n = ::read(fd, buffer.data() + filled, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
    // With a 101-byte buffer on a 100-byte file, the first read returns 100 and the loop ends
    // without another read.
    if (static_cast<std::size_t>(n) < asked) break;  // the end (n == 0 included)
  }
  return filled;
}

}  // namespace tesmora::platform
