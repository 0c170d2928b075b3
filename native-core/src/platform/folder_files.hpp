// Checking many files of one folder against what they should hold. Each
// file is opened or examined by name through the folder's open descriptor
// (platform/folder_tree.hpp's open_folder),
// so no path is resolved again per file, and a stamp (what stat(2) says of a
// file, as far as a change of its content shows) lets a caller that kept it
// tell later whether the file may have changed since.
//
// Plain values and functions, any thread; a FolderFileReader belongs to one
// thread at a time.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/files.hpp"

namespace tesmora::platform {

// A file time as the file system keeps it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

// What stat(2) says of one file, as far as a change of its content shows.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  FileTime modified;
  FileTime changed;  // the inode change time, which no caller can set
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the open file `fd`, whatever kind of file it is (fstat).
// Nothing when fstat fails.
std::optional<FileStamp> stamp_of(int fd);

// stamp_of, only for a regular file: nothing for a folder, FIFO, socket or
// device.
std::optional<FileStamp> regular_file_stamp(int fd);

// The stamp of the entry `name` in the folder open as `folder_fd`, examined
// without following a symbolic link. Nothing when it cannot be examined or
// is not a regular file.
std::optional<FileStamp> regular_file_stamp_at(int folder_fd, const char* name);

// Opens files of one folder for reading, by name. A file is opened
// read-only, close-on-exec, without following a symbolic link (a link
// fails to open), without waiting (a FIFO opens at once and then reads
// nothing) and never as a controlling terminal. O_NOATIME spares the file
// system an access time update for each file; the kernel allows it only on
// the caller's own files, so the first refusal (EPERM) drops it for the rest
// of this reader's life.
class FolderFileReader {
 public:
  // `folder_fd` is not owned and must stay open while the reader is used.
  explicit FolderFileReader(int folder_fd);

  // Invalid on failure.
  UniqueFd open(const char* name);

 private:
  int folder_fd_;
  int flags_;
};

// Reads `fd` from its current offset into `buffer` until the buffer is full,
// a read answers fewer bytes than asked or the end of the file is reached,
// retrying EINTR. A read of a regular file comes back short only at its end,
// so a caller that asks for one byte more than it expects learns with a
// single read whether the file is exactly as long. The count of bytes read
// (none from a FIFO without a writer); nothing when a read failed.
std::optional<std::size_t> read_into(int fd, std::span<char> buffer);

}  // namespace tesmora::platform
