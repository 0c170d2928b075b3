// Looking at and opening files in folders the program keeps for itself
// (interface caches and the like), where a symbolic link in place of a file
// means someone tampered with the folder. Links are described, never
// followed, and an open never blocks: a FIFO at the name is opened without
// waiting for a writer and then seen for what it is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.hpp"

namespace tesmora::platform {

enum class EntryType { missing, symlink, regular, folder, other };

// What stands at `path` itself (lstat). `missing` only when no entry of that
// name exists (ENOENT); nothing when lstat failed for any other reason.
[[nodiscard]] std::optional<EntryType> entry_type_no_follow(const std::filesystem::path& path);

// A file opened for reading, with what fstat said of the open file.
struct OpenedFile {
  UniqueFd fd;
  bool regular = false;  // false for a folder, FIFO, socket or device
  std::uint64_t size = 0;
};

enum class OpenFailure { missing, link, failed };

// Opens `path` read-only with O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC and fstats
// it. `link` when the name is a symbolic link, `missing` when it does not
// exist, `failed` otherwise; errno then holds the reason.
[[nodiscard]] std::expected<OpenedFile, OpenFailure> open_no_follow(const std::filesystem::path& path);

// Reads `file` from its current offset until end of file or `max_bytes`
// bytes, as read_up_to does (a file that grew since it was opened shows a
// longer read). Nothing when a read fails.
[[nodiscard]] std::optional<std::string> read_opened(const OpenedFile& file, std::size_t max_bytes);

}  // namespace tesmora::platform
