// Thin POSIX file calls used by the core. Every descriptor is opened
// close-on-exec so a child process never inherits one. The functions report
// only success or failure: callers turn a failure into their own `Error` and
// the underlying errno is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tesmora::platform {

// Owns one file descriptor; closes it when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when close(2) reported an error.
  bool close();

 private:
  int fd_ = -1;
};

// Creates `path` as a new regular file for writing (fails when any entry of
// that name exists, a symbolic link included). Invalid on failure.
UniqueFd create_new_file(const std::filesystem::path& path, unsigned mode = 0600);

// create_new_file, holding an exclusive flock(2) on the new file for as long
// as the descriptor stays open. A temporary file made this way is told apart
// from one a killed writer left: the kernel drops the lock with the process,
// and remove_abandoned_files() only takes files nobody holds.
UniqueFd create_new_held_file(const std::filesystem::path& path, unsigned mode = 0600);

// Removes the regular files directly inside `folder` (not followed when it
// is a symbolic link) whose name `is_candidate` accepts, that were last
// modified at or after `since_unix_seconds`, and that no live writer holds
// (create_new_held_file). Links, folders and every other entry stay. Answers
// how many files were removed; a folder that cannot be opened or listed
// removes nothing.
std::size_t remove_abandoned_files(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view)>& is_candidate,
                                   std::int64_t since_unix_seconds);

// Opens `path` for writing, creating it or truncating an existing regular
// file; a symbolic link at `path` is refused. Invalid on failure.
UniqueFd open_for_truncating_write(const std::filesystem::path& path, unsigned mode = 0600);

// Sets the permission bits of `path` to exactly `mode` (chmod(2), so the
// umask plays no part); an entry that already has them is left untouched, so
// its change time stays. True also when no entry named `path` exists.
[[nodiscard]] bool set_mode_if_present(const std::filesystem::path& path, unsigned mode);

// Writes every byte, retrying short writes and EINTR.
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

// fsync(2) of the file's data and metadata.
[[nodiscard]] bool sync_fd(int fd);

// rename(2), replacing an existing target.
[[nodiscard]] bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` only when no entry named `to` exists (renameat2 with
// RENAME_NOREPLACE; link + unlink on a file system without it), so an
// existing file is never replaced, even by a rename racing with its creation.
// On false, errno holds the reason (a folder cannot take the link route:
// EPERM).
[[nodiscard]] bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A second name `to` for the file `from` (link(2)). Fails when any entry
// named `to` exists, so an existing file is never replaced; a symbolic link
// at `from` is linked itself, never followed.
[[nodiscard]] bool create_hard_link(const std::filesystem::path& from, const std::filesystem::path& to);

// fsync(2) of a folder, so a rename inside it survives a power failure.
[[nodiscard]] bool sync_directory(const std::filesystem::path& folder);

// syncfs(2) of the file system that holds `path`: every file written on it
// so far reaches the disk. One call instead of an fsync per file when many
// files were written together.
[[nodiscard]] bool sync_file_system(const std::filesystem::path& path);

// Reads `fd` from its current offset until end of file or `max_bytes`
// bytes, retrying EINTR. Nothing when a read fails. A regular file read
// whole (not grown meanwhile, at least 65 bytes under `max_bytes`) comes with
// 64 bytes of spare capacity after its bytes (json::kInPlaceSpareBytes).
[[nodiscard]] std::optional<std::string> read_up_to(int fd, std::size_t max_bytes);

// What read_file_prefix found.
struct FilePrefix {
  enum class Status { read, missing, failed };
  Status status = Status::failed;
  std::string bytes;  // with Status::read
};

// Reads `path` from its start up to `max_bytes` bytes; a caller that must
// refuse a file over some limit asks for one byte more than the limit. Opens
// with O_NOFOLLOW, so a symbolic link fails, and only a regular file is read
// (a FIFO or device fails without waiting). `missing` when no entry of that
// name exists; `failed` for any other fault.
[[nodiscard]] FilePrefix read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

// Creates `folder` (mode 0700) and any missing parents, then checks what
// stands there: true only for a real folder (not a symbolic link) owned by
// this process's user. An existing folder keeps its mode.
[[nodiscard]] bool make_private_folder(const std::filesystem::path& folder);

// unlink(2); false when it failed (a missing file included).
bool remove_file(const std::filesystem::path& path);

// True when `path` itself (not followed) is a symbolic link. A path that is
// missing or cannot be examined is no link.
bool is_link(const std::filesystem::path& path);

// Creates `path` and each missing parent as a folder only its owner may
// enter (0700); folders that already exist are left as they are. False when
// a folder could not be made or an existing entry on the way is no folder.
[[nodiscard]] bool create_private_folders(const std::filesystem::path& path);

// The longest name, in bytes, an entry of `folder` may have
// (pathconf(3) _PC_NAME_MAX); none when the system cannot tell.
[[nodiscard]] std::optional<std::size_t> longest_name_in(const std::filesystem::path& folder);

// True when this process may create entries in `folder` (access(2) W_OK);
// on false, errno holds the reason.
[[nodiscard]] bool may_write_in(const std::filesystem::path& folder);

}  // namespace tesmora::platform
