// Reading files in folders the user chose (import folders), where another
// program may still be writing and where any kind of entry may stand. Links
// are never followed and nothing but a regular file is ever opened: opening
// a FIFO would block, and opening a device could have side effects.
//
// An interface so tests can change a file in the middle of a read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesmora::platform {

enum class EntryKind { regular, folder, symlink, other };  // other: FIFO, socket, device

// An entry's own metadata (lstat: a link is described, not its target).
struct EntryStatus {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;  // last write, nanosecond precision
};

class LocalFiles {
 public:
  virtual ~LocalFiles() = default;

  // The names directly inside `folder` in the order the file system lists
  // them, "." and ".." left out; names are raw bytes (maybe not UTF-8).
  // Nothing when the folder cannot be listed.
  virtual std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder) = 0;

  // Metadata of `path` itself, without following a link. Nothing on failure.
  virtual std::optional<EntryStatus> status_no_follow(const std::filesystem::path& path) = 0;

  // Up to `max_bytes` of the regular file `path`, opened without following a
  // link and without blocking. Nothing when it cannot be opened or read, or
  // when what was opened is not a regular file.
  virtual std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes) = 0;
};

// The real file system.
LocalFiles& system_local_files();

}  // namespace tesmora::platform
