/*
 * Creates, reads and removes entries of folder trees by walking them one name at a time, each
 * opened relative to the descriptor of the folder before it. Every open goes through one helper
 * that adds close-on-exec and retries interruptions, and failures are turned into error codes from
 * errno straight after the failing call. Removal recurses through open folders, emptying each
 * before taking it out of its parent. Folder descriptors are held by UniqueFd or a directory
 * stream, so early returns must leave their closing to the owner.
 */
#include "platform/folder_tree.hpp"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesmora::platform {
namespace {

// Must run before any other call that may set errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// openat(2), retried on EINTR.
int open_at(int folder, const char* name, int flags, unsigned mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// O_NOFOLLOW guards only the last part of a path, which is why the walks open a single name per
// step.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// Removes the entry `name` of the open folder `folder`; see remove_tree.
std::error_code remove_entry(int folder, const char* name) {
  // Trying a plain unlink first removes a link itself, and needs no stat to learn the kind of
  // entry.
  if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) return {};
  // EPERM can also mean a file that may not be unlinked; the folder open below then fails and its
  // error is the one returned.
  if (errno != EISDIR && errno != EPERM) return last_error();
  // A folder: empty it through a descriptor opened without following a link,
  // then remove it. Should `name` have become a link meanwhile, O_NOFOLLOW
  // refuses it rather than walking somewhere else.
  const int fd = open_at(folder, name, kFolderFlags);
  if (fd < 0) return last_error();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved first, because close may overwrite errno.
    const auto error = last_error();
    ::close(fd);
    return error;
  }
  // All names are gathered before anything is removed, so the listing is not read while its folder
  // changes.
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only an errno set since this reset tells
  // them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  std::error_code error;
  if (errno != 0) error = last_error();
  // Stops at the first error and leaves the remaining entries in place. Each level keeps its
  // folder open during the recursion, so the depth of the tree costs descriptors.
  for (const auto& child : names) {
    if (error) break;
    error = remove_entry(::dirfd(dir), child.c_str());
  }
  ::closedir(dir);
  if (error) return error;
  if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace

std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder) {
  UniqueFd fd(open_at(AT_FDCWD, folder.c_str(), kFolderFlags));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

std::expected<UniqueFd, std::error_code> make_folders_beneath(int root,
                                                              std::span<const std::string_view> segments) {
  // Opening "." gives a separate descriptor, so the caller's `root` is never closed here.
  UniqueFd current(open_at(root, ".", kFolderFlags));
  if (!current.valid()) return std::unexpected(last_error());
  for (const auto segment : segments) {
    const std::string name(segment);
    // EEXIST is accepted for any kind of entry; the open that follows rejects those that are not
    // real folders.
    if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(last_error());
    }
    UniqueFd next(open_at(current.get(), name.c_str(), kFolderFlags));
    if (!next.valid()) return std::unexpected(last_error());
    // The move closes the previous folder, so long paths do not pile up descriptors.
    current = std::move(next);
  }
  return current;
}

std::expected<UniqueFd, std::error_code> create_file_in(int folder, std::string_view name, unsigned mode) {
  const std::string text(name);
  UniqueFd fd(open_at(folder, text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

std::error_code write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // After a short write of 4 out of 10 bytes, the next round offers the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // An empty buffer also gives 0, which looks like the end of the file.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<PlainFile, PlainFileRefusal> open_plain_file_beneath(const std::filesystem::path& root,
                                                                   std::span<const std::string_view> segments) {
  // The last segment is used as the file name below, so there must be at least one.
  if (segments.empty()) return std::unexpected(PlainFileRefusal::not_a_plain_file);
  auto joined = root;
  for (const auto segment : segments) joined /= std::string(segment);
  struct stat seen {};
  // lstat still follows links among the folders on the way; the walk below is what refuses those.
  if (::lstat(joined.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) {
    return std::unexpected(PlainFileRefusal::not_a_plain_file);
  }
  // A missing entry, a link (ELOOP) or a non-folder on the way (ENOTDIR)
  // means the tree changed since the lstat, or a folder on the way is a link.
  const auto refusal_of = [](int error) {
    return error == ENOENT || error == ELOOP || error == ENOTDIR ? PlainFileRefusal::not_a_plain_file
                                                                 : PlainFileRefusal::fault;
  };
  UniqueFd current(open_at(AT_FDCWD, root.c_str(), kFolderFlags));
  if (!current.valid()) return std::unexpected(refusal_of(errno));
  std::vector<std::string> parts(segments.begin(), segments.end());  // NUL-terminated copies
  // For "a", "b", "c.txt" this opens "a" and then "b"; the file is opened from "b" afterwards. A
  // single segment skips the loop.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(open_at(current.get(), parts[i].c_str(), kFolderFlags));
    if (!next.valid()) return std::unexpected(refusal_of(errno));
    current = std::move(next);
  }
  UniqueFd file(open_at(current.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) return std::unexpected(refusal_of(errno));
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return std::unexpected(PlainFileRefusal::fault);
  // Inode numbers are unique only within one file system, so the device is compared too.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    return std::unexpected(PlainFileRefusal::not_a_plain_file);
  }
  return PlainFile{std::move(file), static_cast<std::uint64_t>(opened.st_size)};
}

std::error_code create_new_folder(const std::filesystem::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_error();
  return {};
}

std::error_code remove_tree(const std::filesystem::path& given) {
  const auto path = given.has_filename() ? given : given.parent_path();  // "a/b/" is "a/b"
  const auto parent = path.parent_path();
  // The parent is opened without O_NOFOLLOW, so a link there is followed; only `path` and what
  // lies below it are not. A missing parent counts as already removed.
  UniqueFd folder(open_at(AT_FDCWD, parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY));
  if (!folder.valid()) return errno == ENOENT ? std::error_code{} : last_error();
  return remove_entry(folder.get(), path.filename().c_str());
}

}  // namespace tesmora::platform
