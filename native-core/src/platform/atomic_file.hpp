// Replacing a file so that a crash at any moment leaves the old or the new
// contents whole, never a mix. JSON state files and exported note files are
// written only through this.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace tesmora {

// A new temporary name beside `target`: ".tesmora-<16 random hex digits>.tmp"
// in the target's folder, 30 bytes whatever the length of the target's name,
// so any name the file system takes can be written through it.
// Error: `random_unavailable`.
[[nodiscard]] Result<std::filesystem::path> temporary_path_for(const std::filesystem::path& target);

// True when `name` is a file name temporary_path_for makes: what a write cut
// off by a crash may leave behind.
bool is_temporary_file_name(std::string_view name);

// Replaces `target` with `bytes`:
//   1. exclusive create of the temporary name beside the target, held by
//      this writer until step 3 (create_new_held_file);
//   2. write and fsync it, or the rename may reach the disk before the data;
//   3. rename it over the target: this is the commit point;
//   4. fsync the folder, or the rename itself may be lost on power failure.
// Errors: `random_unavailable` (nothing written), `io_error` for a failure of
// steps 1 to 3 (the temporary file is removed, the target keeps its old
// contents). A failure of step 4 is also `io_error`, but the target already
// holds the new contents.
[[nodiscard]] Result<void> replace_file_atomically(const std::filesystem::path& target,
                                                   std::string_view bytes);

// The same four steps through a temporary file the caller names; it must
// stand in the target's folder and must not exist yet. Error: `io_error`
// as above.
[[nodiscard]] Result<void> replace_file_through(const std::filesystem::path& temporary,
                                                const std::filesystem::path& target, std::string_view bytes);

}  // namespace tesmora
