// The Money S3 exchange folder of the sync room: one folder on this laptop,
// bound to the room by one row of `tavrimeno_money_folders`, holding
// "from-money-s3" (originals Money S3 wrote; scanned and read, never
// changed) and "to-money-s3" (reviewed exports for Money S3).
//
// A folder is trusted only while it verifies: no link on the way, the root
// and both subfolders canonical (realpath gives them back unchanged,
// component by component) and folders. A folder that stops verifying stays
// bound, and every request that loads it fails with money_folder_changed
// until the user saves a folder again.
//
// Files are opaque bytes, never parsed. Listing, metadata and reads go
// through platform::LocalFiles, so no link is followed and nothing but a
// regular file is opened (a FIFO, socket or device is skipped or refused).
// A file modified less than 5 seconds ago is left to settle.
//
// Functions taking the workspace take the store lock only for their own
// store step, never across file work. Any thread may call them; errors are
// values.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "json/any_value.hpp"
#include "platform/local_files.hpp"

namespace tesmora::workspace {

class Workspace;
class WorkspaceStore;  // workspace/store/store.hpp

inline constexpr std::string_view kMoneyDefaultFolder = "money-s3-exchange";
inline constexpr std::string_view kMoneyIncoming = "from-money-s3";
inline constexpr std::string_view kMoneyOutgoing = "to-money-s3";
// Largest original: 20 MiB.
inline constexpr std::uint64_t kMaxMoneyOriginalBytes = 20'971'520;

// A folder that verified: its canonical root and the two subfolders in it.
struct MoneyExchangeFolder {
  std::filesystem::path root;
  std::filesystem::path incoming;
  std::filesystem::path outgoing;
};

// An original read whole while it did not change.
struct SettledOriginal {
  std::string bytes;
  platform::EntryStatus status;  // before the read; equal to the one after it
};

// The original an import or preview names, read and checked against the
// digest the user saw.
struct SelectedMoneySource {
  std::string bytes;
  // {"name", "sha256", "size", "source": "laptop_folder"}
  json::AnyValue source;
  // "money-preview:folder:" + sha256_hex(name): the same for every content
  // under one name.
  std::string preview_key;
};

// The exchange folder at `root` when it verifies. Error: money_folder_changed
// "The selected Money S3 folder has moved or changed. Choose it again.".
[[nodiscard]] Result<MoneyExchangeFolder> verify_money_folder(platform::LocalFiles& files,
                                                              const std::filesystem::path& root);

// The stored root text of the room, or nothing without a row. Errors:
// `store_locked`, `storage_error`.
[[nodiscard]] Result<std::optional<std::string>> read_money_folder_root(WorkspaceStore& store,
                                                                        std::string_view room_id);

// The room's folder, verified; nothing when none is saved. Errors: those of
// read_money_folder_root, money_folder_changed (never an absent folder).
[[nodiscard]] Result<std::optional<MoneyExchangeFolder>> load_money_folder(WorkspaceStore& store,
                                                                           platform::LocalFiles& files,
                                                                           std::string_view room_id);

// Stores `root` for the room and records its "Folder exchange" event (once
// per root), in one transaction. Errors: those of record_room_event,
// `store_locked`, `storage_error`; on error nothing is saved.
[[nodiscard]] Result<void> save_money_folder(WorkspaceStore& store, std::string_view room_id, std::string_view root);

// The folder state document: {"configured", "device_required": false,
// "suggested_root"} and, when configured, "incoming", "outgoing", "root".
// Errors: those of load_money_folder.
[[nodiscard]] Result<nlohmann::json> money_folder_state(Workspace& workspace, platform::LocalFiles& files,
                                                        std::string_view room_id);

// "tavrimeno/money/folders/save" with data {"use_default"} or {"root"};
// answers the state document. Errors: folder_required "Choose an existing
// folder on this laptop.", money_folder_changed (the default folder is a
// link, or the folder does not verify), `io_error`, and save_money_folder's.
[[nodiscard]] Result<nlohmann::json> save_money_folder_request(Workspace& workspace, platform::LocalFiles& files,
                                                               std::string_view room_id, const nlohmann::json& data);

// The bytes of the regular file `path` once it has settled: 1 byte to
// 20 MiB, last modified at least 5 whole seconds before `now` (a future time
// is too recent), and the same size and time after the read as before.
// Errors: money_xml_required (no regular file of that size), source_busy,
// source_changed (changed while reading), `io_error`.
[[nodiscard]] Result<SettledOriginal> read_settled_original(platform::LocalFiles& files,
                                                            const std::filesystem::path& path,
                                                            std::chrono::system_clock::time_point now);

// "tavrimeno/money/folders/scan": {"files", "incoming", "transferred":
// false, "truncated"}. Looks at no more than 200 entries, lists at most 20
// originals (ready or settling), stops reading once more than 100 MiB less
// one byte were read, and records one event per new ready original. Errors:
// money_folder_required, those of load_money_folder, `io_error`, those of
// record_money_files_found.
[[nodiscard]] Result<nlohmann::json> scan_money_folder(WorkspaceStore& store, platform::LocalFiles& files,
                                                       std::string_view room_id,
                                                       std::chrono::system_clock::time_point now);

// One event per ready entry of `entries` (scanned file entries) the room has
// not announced yet, all in one transaction or none. Errors: those of
// record_room_event, `store_locked`, `storage_error`.
[[nodiscard]] Result<void> record_money_files_found(WorkspaceStore& store, std::string_view room_id,
                                                    const nlohmann::json& entries);

// The original data["source_name"] of the room's incoming folder, checked
// against data["source_sha256"]. Errors: money_folder_required, those of
// load_money_folder, money_xml_required (a name that is not 1 to 240 bytes
// ending ".xml" in any case, or holds "/", "\" or NUL; a path leaving the
// folder or through a link), `io_error`, those of read_settled_original,
// source_changed (another digest, compared exactly).
[[nodiscard]] Result<SelectedMoneySource> read_selected_money_source(WorkspaceStore& store,
                                                                     platform::LocalFiles& files,
                                                                     std::string_view room_id,
                                                                     const nlohmann::json& data,
                                                                     std::chrono::system_clock::time_point now);

}  // namespace tesmora::workspace
