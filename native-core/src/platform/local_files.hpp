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
  // Which file this is: equal device and inode (and kind) name the same file.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool same_file(const EntryStatus& other) const {
    return kind == other.kind && device == other.device && inode == other.inode;
  }
  // The same file, not written in between (same size and last write).
  bool same_version(const EntryStatus& other) const {
    return same_file(other) && size == other.size && modified == other.modified;
  }
};

// What read_regular_file read, and the metadata of the file it had open.
struct ReadFile {
  std::string bytes;
  EntryStatus opened;
};

// What hash_regular_file read: the SHA-256 of its bytes (64 lowercase
// hexadecimal digits), how many there were, and the open file's metadata.
struct HashedFile {
  std::string sha256_hex;
  std::uint64_t size = 0;
  EntryStatus opened;
};

class LocalFiles {
 public:
  virtual ~LocalFiles() = default;

  // The names directly inside `folder` in the order the file system lists
  // them, "." and ".." left out; names are raw bytes (maybe not UTF-8).
  // Nothing when the folder cannot be listed.
  virtual std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder) = 0;

  // The first `max_entries` names of list_folder(), reading the folder no
  // further, so a huge folder costs no more than a small one. The default
  // lists the whole folder and cuts the list.
  virtual std::optional<std::vector<std::string>> list_folder_first(const std::filesystem::path& folder,
                                                                    std::size_t max_entries);

  // Metadata of `path` itself, without following a link. Nothing on failure.
  virtual std::optional<EntryStatus> status_no_follow(const std::filesystem::path& path) = 0;

  // Up to `max_bytes` of the regular file `path`, opened without following a
  // link and without blocking, with the metadata of the open file (fstat) so
  // the caller can check it is the file it looked at before. Nothing when it
  // cannot be opened or read, or when what was opened is not a regular file.
  virtual std::optional<ReadFile> read_regular_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes) = 0;

  // read_regular_file for callers that need only the digest: the same open,
  // checks and limit, the bytes hashed block by block and never held whole.
  // The default hashes what read_regular_file answers.
  virtual std::optional<HashedFile> hash_regular_file(const std::filesystem::path& path, std::size_t max_bytes);
};

// True when `path` itself (not followed) is a symbolic link, as `files`
// sees it. A path whose metadata cannot be read is no link.
bool is_link(LocalFiles& files, const std::filesystem::path& path);

// True when `seen` no longer describes `path`: it is gone, another file
// stands there, or it was written since (size or last write differ). For
// scans of folders other programs write into while they are looked at.
bool entry_changed(LocalFiles& files, const std::filesystem::path& path, const EntryStatus& seen);

// The real file system.
LocalFiles& system_local_files();

}  // namespace tesmora::platform
