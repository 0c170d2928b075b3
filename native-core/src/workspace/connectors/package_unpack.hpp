// Unpacking a connector package (a ZIP file) into a staging folder.
//
// What a package may hold: payload-sha256.json in its root, every file that
// list names, and folder entries (names ending in "/" or "\"), which are
// skipped. Entries are stored or deflated, never encrypted, never symbolic
// links; every file name passes is_safe_relative_path. At most 20,000
// entries and 512 MiB of unpacked content. A file made on Unix with its
// owner's execute bit is written 0755 (a runtime program), any other 0644,
// both less the umask; no setuid, setgid or sticky bit comes from a package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "workspace/connectors/package_records.hpp"

namespace tesmora::workspace {

struct PackageLimits {
  // Entries in the central directory, folder entries included.
  std::uint64_t max_entries = 20'000;
  // Bytes of file content actually inflated, over all entries; the sizes an
  // archive declares are never trusted.
  std::uint64_t max_unpacked_bytes = 536'870'912;
};

// Writes the files of the ZIP `bytes` into `folder` (an existing folder) and
// returns how many it wrote. Entries are taken in central-directory order;
// for each:
//   - a damaged header, encryption, or a method other than stored or
//     deflate: not genuine;
//   - a folder entry is skipped (no folder is made for it);
//   - a Unix symbolic-link entry, or a name failing is_safe_relative_path:
//     not genuine;
//   - its parent folders are made one by one and opened without following
//     links, and the file is created with O_EXCL|O_NOFOLLOW, so two entries
//     of one name fail ("connector_install_failed");
//   - its content is streamed through a reader capped at the remaining budget
//     plus one byte; one byte over is not genuine (that file stays written).
// Errors: not_genuine_error(); install_io_error() of a file-system fault; a
// damaged entry's data or a failed CRC gives "connector_install_failed". What
// was written before a failure stays for the caller to remove.
[[nodiscard]] Result<std::uint64_t> extract_connector_package(std::string_view bytes,
                                                              const std::filesystem::path& folder,
                                                              const PackageLimits& limits = {});

// Creates `staging` (with missing parents), extracts `bytes` into it, checks
// the result with verify_installed_files (any error of it becomes
// not_genuine_error()) and requires exactly one file more than the list
// names (the list itself), so no unlisted file passes. On failure the
// staging folder may hold a partial release: removing it is the caller's.
[[nodiscard]] Result<void> unpack_connector_release(std::filesystem::path staging, std::string bytes,
                                                    ConnectorManifest manifest);

}  // namespace tesmora::workspace
