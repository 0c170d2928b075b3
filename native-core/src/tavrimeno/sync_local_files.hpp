// The import folder's candidate files: which local files a preview offers
// and a run walks, read so that a half-written, swapped or special file is
// never uploaded. The user's files are only read, never changed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavrimeno/connect_error.hpp"
#include "platform/local_files.hpp"
#include "tavrimeno/sync_preview.hpp"
#include "tavrimeno/sync_state.hpp"
#include "tavrimeno/sync_transfer.hpp"
#include "tavrimeno/sync_workflow.hpp"

namespace tesmora::tavrimeno {

inline constexpr std::uint64_t kMaxSourceFileBytes = 20'971'520;  // 20 MiB
inline constexpr std::size_t kMaxScannedFiles = 500;
inline constexpr std::chrono::seconds kSourceSettleTime{5};

// SHA-256 (64 lower-case hex digits) of "<company_id>:<importer>:<hash>":
// equal content for the same company and importer gives the same value,
// whatever the file's name.
std::string import_fingerprint(std::string_view company_id, std::string_view importer,
                               std::string_view content_hash);

// The whole content of one source file, read only when it stays the same
// during the read:
//   1. its own metadata (a link is not followed): a link, a folder, any
//      other non-regular entry, 0 bytes or more than 20 MiB gives
//      sync_source_invalid; metadata that cannot be read gives sync_storage;
//   2. read without following a link or blocking, at most 20 MiB + 1 bytes
//      (sync_storage when it cannot be opened or read);
//   3. metadata again: a size or last-write time that changed, a number of
//      bytes read other than the size, or a file (device, inode, kind) other
//      than the one of step 1, at the path or behind the open descriptor,
//      gives sync_file_changed.
[[nodiscard]] ConnectResult<std::string> read_stable_source_file(platform::LocalFiles& files,
                                                          const std::filesystem::path& path);

// The candidate files of `workflow`'s import folder, as of `now`:
//   - nothing (without touching the disk) when import_enabled is false;
//   - only entries directly in the folder; folders, links, FIFOs, sockets
//     and devices are passed over without being opened; so are names that
//     are not valid UTF-8 or begin with ".", names whose extension (ASCII
//     lower-cased) the importer does not take ("ubl-2.1", "money-s3-xml":
//     xml; "tavrimeno-csv": csv; any other: xml, csv, json), files of 0 or
//     more than 20 MiB bytes, and files changed less than 5 whole seconds
//     before `now` or after it;
//   - each remaining file read with the checks of read_stable_source_file
//     (its bytes only hashed, never held whole), whose failure ends the
//     whole scan with its error (no partial list);
//   - already_queued when some transfer of `state` (any workflow, any
//     status) has direction "import" and this file's import fingerprint, or
//     the state's folded finished imports hold it;
//   - at most 500 files, taken in the folder's listing order, then sorted by
//     name bytes (stable).
// A folder that cannot be listed, or an entry whose metadata cannot be read,
// gives sync_storage.
[[nodiscard]] ConnectResult<std::vector<LocalFile>> scan_import_folder(platform::LocalFiles& files, const Workflow& workflow,
                                                                const SyncState& state,
                                                                std::chrono::system_clock::time_point now);

}  // namespace tesmora::tavrimeno
