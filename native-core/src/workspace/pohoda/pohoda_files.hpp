// File work in a room's local POHODA exchange folder, a folder the user
// chose and that the user, POHODA and other programs keep changing:
//   - the folder check: the root and "inbox", "to-pohoda", "from-pohoda" are
//     real folders (no link) whose canonical paths are the paths tested;
//   - the name rule of XML originals;
//   - reading an original: a regular file of 1 byte to 5 MiB under its own
//     canonical name, unchanged from the first look to the end of the read;
//   - storing an original: created exclusively beside nothing, or an
//     identical existing original accepted; nothing is ever overwritten.
//
// Links are never followed when a file is opened, and only regular files
// are opened (non-blocking, so a FIFO cannot hang a read). A FIFO, socket,
// device or a file swapped between the look and the open is refused like a
// link. Nothing here takes a lock or touches the store; errors are values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/local_files.hpp"

namespace tesmora::workspace {

inline constexpr std::string_view kPohodaInbox = "inbox";
inline constexpr std::string_view kPohodaOutgoing = "to-pohoda";
inline constexpr std::string_view kPohodaIncoming = "from-pohoda";
// Largest original: 5 MiB.
inline constexpr std::uint64_t kMaxPohodaOriginalBytes = 5'242'880;

struct PohodaOriginal {
  std::string bytes;
  std::uint64_t size = 0;
  // Last write in whole milliseconds since 1970 (0 before 1970).
  std::uint64_t modified_ms = 0;
  platform::EntryStatus status;  // of the file read, the same before and after
};

// True when both paths have the same components, each compared as bytes; a
// trailing separator does not count.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// 1 to 200 bytes, no NUL, "/" or "\", ending ".xml" in any letter case.
bool is_pohoda_xml_name(std::string_view name);

// The root, then each subfolder in order: no link, a folder (through links),
// a canonical path equal to the path. Errors: pohoda_folder_changed (two
// messages: the canonical path unreadable, or anything else).
[[nodiscard]] Result<void> check_pohoda_folders(platform::LocalFiles& files, const std::filesystem::path& root);

// Reads the original at `path` (at most 5 MiB + 1 byte). Errors: `io_error`
// (metadata or read failed, also for a name that does not exist), pohoda_file
// (link, folder, FIFO or device, empty or over 5 MiB, another canonical path,
// a file swapped before the open), source_changed (size, time at nanosecond
// precision or identity changed, or a read of another length).
[[nodiscard]] Result<PohodaOriginal> read_pohoda_original(platform::LocalFiles& files,
                                                          const std::filesystem::path& path);

// Creates `path` as a new file holding `bytes`: opened exclusively inside
// its folder without following a link, written and flushed. A failed write
// or flush removes the file again, so nothing cut stays behind. Error:
// `io_error` (also when anything stands at `path`).
[[nodiscard]] Result<void> create_pohoda_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` holding `bytes` (exclusive create inside its folder, no
// link followed, fsync), or accepts an existing original with the same
// bytes. Errors: `io_error` (a failed create, write or flush: the created
// file is removed again), those of read_pohoda_original for an existing
// entry, pohoda_file_conflict (an original with other bytes; it stays).
[[nodiscard]] Result<void> store_pohoda_original(platform::LocalFiles& files, const std::filesystem::path& path,
                                                 std::string_view bytes);

}  // namespace tesmora::workspace
