#include "platform/local_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/sha256.hpp"
#include "core/sha256_stream.hpp"
#include "platform/files.hpp"

namespace tesmora::platform {

namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

EntryStatus status_of(const struct stat& info) {
  EntryStatus status;
  status.kind = kind_of(info.st_mode);
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  return status;
}

// Every name of `folder`, "." and ".." left out.
std::optional<std::vector<std::string>> read_folder_names(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);  // takes the descriptor
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  bool failed = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      failed = errno != 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  if (failed) return std::nullopt;
  return names;
}

// The first `max_entries` names of `folder`, "." and ".." left out, read
// with getdents64 into a small buffer. readdir() asks the kernel for 32 KiB
// of entries at a time, and in a large folder (an ext4 hash tree) every
// entry returned costs, so a bounded listing asks for little more than it
// keeps.
std::optional<std::vector<std::string>> read_first_names(const std::filesystem::path& folder,
                                                         std::size_t max_entries) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  alignas(dirent64) char buffer[4096];
  std::vector<std::string> names;
  while (names.size() < max_entries) {
    const ssize_t filled = ::getdents64(fd.get(), buffer, sizeof buffer);
    if (filled < 0) return std::nullopt;
    if (filled == 0) break;
    for (ssize_t offset = 0; offset < filled && names.size() < max_entries;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      offset += entry->d_reclen;
    }
  }
  return names;
}

class SystemLocalFiles final : public LocalFiles {
 public:
  std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder) override {
    return read_folder_names(folder);
  }

  std::optional<std::vector<std::string>> list_folder_first(const std::filesystem::path& folder,
                                                            std::size_t max_entries) override {
    return read_first_names(folder, max_entries);
  }

  std::optional<EntryStatus> status_no_follow(const std::filesystem::path& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return status_of(info);
  }

  std::optional<ReadFile> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) override {
    struct stat info {};
    UniqueFd fd = open_regular(path, info);
    if (!fd.valid()) return std::nullopt;
    auto bytes = read_up_to(fd.get(), max_bytes);
    if (!bytes) return std::nullopt;
    return ReadFile{std::move(*bytes), status_of(info)};
  }

  std::optional<HashedFile> hash_regular_file(const std::filesystem::path& path, std::size_t max_bytes) override {
    struct stat info {};
    UniqueFd fd = open_regular(path, info);
    if (!fd.valid()) return std::nullopt;
    // One small buffer that stays in cache, as a hashing tool reads.
    std::array<char, 65536> buffer;
    Sha256Stream hash;
    std::size_t total = 0;
    while (total < max_bytes) {
      const ssize_t n = ::read(fd.get(), buffer.data(), std::min(buffer.size(), max_bytes - total));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      total += static_cast<std::size_t>(n);
    }
    return HashedFile{hash.finish_hex(), total, status_of(info)};
  }

 private:
  // `path` opened for reading when it is a regular file (`info` its fstat),
  // else an invalid descriptor. O_NOFOLLOW: a link is not opened. O_NONBLOCK:
  // should the entry have become a FIFO since it was looked at, the open
  // returns at once instead of waiting for a writer.
  static UniqueFd open_regular(const std::filesystem::path& path, struct stat& info) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return fd;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFd();
    return fd;
  }
};

}  // namespace

bool is_link(LocalFiles& files, const std::filesystem::path& path) {
  const auto status = files.status_no_follow(path);
  return status && status->kind == EntryKind::symlink;
}

bool entry_changed(LocalFiles& files, const std::filesystem::path& path, const EntryStatus& seen) {
  const auto now = files.status_no_follow(path);
  return !now || !now->same_version(seen);
}

std::optional<std::vector<std::string>> LocalFiles::list_folder_first(const std::filesystem::path& folder,
                                                                      std::size_t max_entries) {
  auto names = list_folder(folder);
  if (names && names->size() > max_entries) names->resize(max_entries);
  return names;
}

std::optional<HashedFile> LocalFiles::hash_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto read = read_regular_file(path, max_bytes);
  if (!read) return std::nullopt;
  return HashedFile{sha256_hex(read->bytes), read->bytes.size(), read->opened};
}

LocalFiles& system_local_files() {
  static SystemLocalFiles files;
  return files;
}

}  // namespace tesmora::platform
