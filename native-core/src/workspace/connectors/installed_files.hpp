// The check that a folder holds exactly the files a release was signed with,
// made before every start of an installed release and on every freshly
// unpacked package.
//
// The chain of trust: the signed manifest carries "files_sha256", the
// SHA-256 of the release's payload-sha256.json; that file maps each relative
// path of the release to the SHA-256 of its content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "workspace/connectors/package_records.hpp"

namespace tesmora::workspace {

// The file list's name, in the root of every release.
inline constexpr std::string_view kFileListName = "payload-sha256.json";
// Largest file list read (4 MiB); it is the one file read whole.
inline constexpr std::uint64_t kMaxFileListBytes = 4'194'304;

// Checks `folder` against `manifest` and returns the number of files the list
// names:
//   1. payload-sha256.json must be a plain file (not a link, not a folder) of
//      at most 4 MiB whose SHA-256 is "files_sha256";
//   2. it must be a JSON object of texts (of a name given twice, the later
//      counts);
//   3. each listed path, in ascending byte order, must pass
//      is_safe_relative_path and be a plain file reached through real
//      folders (no link anywhere on the way), whose SHA-256, read in blocks
//      of 64 KiB, equals the listed digest (compared as text, so an
//      upper-case digest never matches).
// Files the list does not name are not looked at.
// Errors: "connector_changed" for every mismatch above; io_error() when a
// file that is there cannot be opened or read. Blocking file work.
[[nodiscard]] Result<std::uint64_t> verify_installed_files(const std::filesystem::path& folder,
                                                           const ConnectorManifest& manifest);

}  // namespace tesmora::workspace
