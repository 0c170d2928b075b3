#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>  // renameat2
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesmora::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

bool UniqueFd::close() {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

UniqueFd create_new_file(const std::filesystem::path& path, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

UniqueFd create_new_held_file(const std::filesystem::path& path, unsigned mode) {
  UniqueFd fd = create_new_file(path, mode);
  if (!fd.valid()) return fd;
  // A brand-new file is held by nobody else, unless a clean-up took it in
  // the moment since its creation: then it is no longer ours to write.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
  return fd;
}

std::size_t remove_abandoned_files(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view)>& is_candidate,
                                   std::int64_t since_unix_seconds) {
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd < 0) return 0;
  // fdopendir owns the descriptor from here on; a second one lists it.
  DIR* listing = ::fdopendir(folder_fd);
  if (listing == nullptr) {
    ::close(folder_fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != ".." && is_candidate(name)) names.emplace_back(name);
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    // O_NONBLOCK: a FIFO planted under such a name must not stall the open.
    UniqueFd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) continue;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_mtim.tv_sec < since_unix_seconds) continue;
    // Held: its writer is still at work.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(folder_fd, name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

bool set_mode_if_present(const std::filesystem::path& path, unsigned mode) {
  // chmod moves the change time even when the mode stays; files and folders
  // whose change time is read as a sign of edits (the notes folder) must
  // keep it, so a mode that is already right is left alone.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  if ((info.st_mode & 07777) == static_cast<mode_t>(mode)) return true;
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == ENOENT;
}

UniqueFd open_for_truncating_write(const std::filesystem::path& path, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool sync_fd(int fd) { return ::fsync(fd) == 0; }

bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot rename without replacing: link(2) refuses an
  // existing target just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool create_hard_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself.
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
}

bool sync_directory(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  return ::fsync(fd.get()) == 0;
}

bool sync_file_system(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  return ::syncfs(fd.get()) == 0;
}

std::optional<std::string> read_up_to(int fd, std::size_t max_bytes) {
  // Reads go straight into the result. A regular file's size, plus the one
  // byte that tells a grown file apart, sizes it once, so a whole file costs
  // one allocation and no copy; anything else grows it by doubling. The 64
  // bytes more stay as spare capacity after the file's bytes, so a parser
  // that reads past the end (simdjson's vector loads) takes them in place
  // instead of copying the file once more.
  constexpr std::size_t kSpareCapacity = 64;
  std::size_t first = 65536;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    first = static_cast<std::size_t>(info.st_size) + 1 + kSpareCapacity;
  }
  std::string bytes;
  std::size_t filled = 0;
  while (filled < max_bytes) {
    if (filled == bytes.size()) {
      const std::size_t grown = std::min(max_bytes, std::max(first, bytes.size() * 2));
      // Only the first `filled` bytes are kept; the rest is overwritten by read.
      bytes.resize_and_overwrite(grown, [](char*, std::size_t size) { return size; });
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

FilePrefix read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
  FilePrefix result;
  int fd;
  do {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.status = errno == ENOENT ? FilePrefix::Status::missing : FilePrefix::Status::failed;
    return result;
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return result;
  auto bytes = read_up_to(file.get(), max_bytes);
  if (!bytes) return result;
  result.status = FilePrefix::Status::read;
  result.bytes = std::move(*bytes);
  return result;
}

bool make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool is_link(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool create_private_folders(const std::filesystem::path& path) {
  if (path.empty()) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const auto parent = path.parent_path();
  if (!parent.empty() && parent != path && !create_private_folders(parent)) return false;
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  // Made by someone else in the meantime: fine when it is a folder now.
  return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::size_t> longest_name_in(const std::filesystem::path& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (longest <= 0) return std::nullopt;
  return static_cast<std::size_t>(longest);
}

bool may_write_in(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

}  // namespace tesmora::platform
