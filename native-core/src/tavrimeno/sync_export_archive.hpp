// Checking an export reply before anything of it is written: a CSV text, or
// a ZIP archive of plain files of the expected kind, and the names the files
// get below the export folder.
//
// Target names, from the transfer's destination D (a path below the export
// folder):
//   CSV reply            D's file name + ".csv", beside D
//   ZIP entry named N    D's file name + "-" + safe_file_stem(N), beside D
//   receipt              D's file name + ".receipt.json", beside D
//
// An archive is refused whole, before any file is written, when:
//   - it holds 0 or more than 100 entries (folders included);
//   - an entry cannot be opened (damaged header, encryption, a method other
//     than stored or deflate), or its data cannot be inflated;
//   - an entry name is not an enclosed relative path: a NUL byte, a leading
//     "/" or "\", a drive ("C:"), or ".." reaching above the top; "\" counts
//     as a separator like "/";
//   - a file entry is not one plain file name of the expected extension
//     ("pdf" for the format "pdf", else "xml"; same case), or is a symbolic
//     link; folder entries (a name ending in "/" or "\") are skipped;
//   - an entry is empty, or the entries inflate to 64 MiB + 1 bytes or more
//     in total: counted while inflating, whatever sizes the archive declares;
//   - two entries get the same target, or no file entry is left.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavrimeno/connect_error.hpp"

namespace tesmora::tavrimeno {

// Entries of an export archive, folders included.
inline constexpr std::size_t kMaxExportEntries = 100;
// Inflated bytes of all file entries together.
inline constexpr std::uint64_t kMaxExportExpandedBytes = 67'108'864;  // 64 MiB

// One file to commit below the export folder.
struct ExportEntry {
  std::filesystem::path target;  // absolute, below the export folder
  std::string content;
};

// The path in the same folder as `path` whose file name is `path`'s file
// name followed by `suffix` ("/e/inv" and ".csv" give "/e/inv.csv").
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// The files of the export `reply` for a transfer of `format` with
// `destination`, in archive order. Writes nothing. Errors:
//   sync_empty_export     a "csv" reply without a line feed followed by a
//                         byte other than space, tab, LF, FF or CR
//   invalid_response      not a ZIP archive, an entry cannot be opened, or
//                         its data cannot be inflated (damaged, shorter than
//                         declared)
//   sync_archive_invalid  with one of six sentences: entry count, unsafe
//                         path, unexpected entry, expanded size, conflicting
//                         targets, no file entry (see the file comment)
//   sync_storage          the destination has no folder or no file name
[[nodiscard]] ConnectResult<std::vector<ExportEntry>> check_export_archive(std::string_view reply,
                                                                           std::string_view format,
                                                                           const std::filesystem::path& destination);

// How an entry name of an export archive is judged (exposed for its tests).
enum class ExportEntryName {
  plain,       // one file name with the expected extension
  unsafe,      // not an enclosed relative path
  unexpected,  // enclosed, but folders, "." or another extension
};
ExportEntryName judge_export_entry_name(std::string_view name, std::string_view extension);

}  // namespace tesmora::tavrimeno
