// File work inside a folder tree that someone else may have tampered with (an
// unpacked package, an installed release): every step below the given root
// is taken with openat(2) and O_NOFOLLOW, so a symbolic link placed anywhere
// on the way is never followed, and every file check that looks at a link
// (lstat) is paired with an O_NOFOLLOW open and an fstat(2) of what was
// opened, so a file swapped between the look and the open is noticed.
//
// Failures carry the operating system's error number as a std::error_code
// (generic category) so callers can tell a full disk from other faults; the
// callers turn it into their own Error and drop it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"

namespace tesmora::platform {

// Opens `folder` itself (not a link to one) for openat(2) walks.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder);

// Creates each of `segments` in turn below the folder `root` (an existing
// folder of that name is fine) and opens it without following a link.
// Returns the last folder, or `root` again (a new descriptor) when
// `segments` is empty.
[[nodiscard]] std::expected<UniqueFd, std::error_code> make_folders_beneath(
    int root, std::span<const std::string_view> segments);

// Creates `name` in the folder `folder` as a new regular file for writing,
// with O_EXCL|O_NOFOLLOW: an existing entry of that name, a link included,
// is an error (EEXIST).
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_file_in(int folder, std::string_view name,
                                                                      unsigned mode = 0644);

// Writes every byte to `fd`. Error: the write's error (ENOSPC on a full disk).
[[nodiscard]] std::error_code write_fully(int fd, std::string_view bytes);

// Reads at most `buffer.size()` bytes; 0 at the end of the file.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer);

// What open_plain_file_beneath found when it did not give a file.
enum class PlainFileRefusal {
  // Missing, a symbolic link (the file itself or a folder on the way), a
  // folder or any other kind than a regular file, or swapped between the
  // lstat and the open.
  not_a_plain_file,
  // The file is there and plain, but opening or fstat failed (permissions,
  // I/O error, no descriptors left).
  fault,
};

struct PlainFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens the file `segments` (a relative path cut at "/", already judged
// safe by the caller) below `root` for reading when it is a regular file
// reached through real folders only:
//   1. lstat of the joined path: missing or not a regular file refuses;
//   2. an openat walk from `root` with O_NOFOLLOW at every step (folders with
//      O_DIRECTORY), the file opened non-blocking so a FIFO cannot hang it;
//   3. fstat of the opened file: it must be a regular file and the very one
//      lstat saw (same device and inode).
[[nodiscard]] std::expected<PlainFile, PlainFileRefusal> open_plain_file_beneath(
    const std::filesystem::path& root, std::span<const std::string_view> segments);

// Creates the folder `path` with `mode` (less the umask). Its parent must
// exist; an entry already named `path`, a symbolic link included, is an
// error (EEXIST), so the folder is always a new one made by this call.
[[nodiscard]] std::error_code create_new_folder(const std::filesystem::path& path, unsigned mode = 0700);

// Removes `path` and, when it is a folder, everything in it. A symbolic link
// met anywhere is removed itself and never followed, so nothing outside the
// tree is touched. A missing `path` is no error.
[[nodiscard]] std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace tesmora::platform
