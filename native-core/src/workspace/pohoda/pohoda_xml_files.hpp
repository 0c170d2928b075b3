// The XML files of a room's local POHODA exchange folder: adding one file
// the user picked, scanning inbox and from-pohoda, and preparing a previewed
// inbox original as a batch for POHODA's import.
//
// File item (keys in byte order): folder, message (when not ready), name,
// preview (when ready), ready, reconciliation (a matched from-pohoda
// response), sha256 and size (when the file was read).
//
// Scan bounds, in this order: 200 entries looked at per folder, 40
// candidates over both folders, 20 files in the reply, and reading stops
// once 25 MiB or more were read. A file written less than 5 whole seconds
// ago (or in the future) is listed as settling and not read. Only regular
// files are read: links, folders, FIFOs and devices are skipped unopened.
//
// No lock of its own: the store steps take the store lock each. Any thread
// may call these; errors are values.
#pragma once

#include <chrono>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "platform/local_files.hpp"

namespace tesmora::workspace {

class Workspace;

// {folder, name, sha256, size} and the preview of `bytes`: `preview` and
// ready true, or ready false and the preview error's `message`.
nlohmann::json pohoda_file_item(std::string_view name, std::string_view folder, std::string_view bytes);

// "tavrimeno/pohoda/local/add" with {name, folder, bytes (Base64)}: stores
// the file (never over another) and answers its item; a from-pohoda
// response is reconciled. Errors: the workspace load's, pohoda_file,
// preview_pohoda_xml's, pohoda_direction, the store's and reconcile's.
[[nodiscard]] Result<nlohmann::json> add_pohoda_file(Workspace& workspace, platform::LocalFiles& files,
                                                     std::string_view room_id, const nlohmann::json& data);

// "tavrimeno/pohoda/local/scan" with {results_only}: {files, state,
// truncated}. Errors: the workspace load's, `io_error`, the read errors of a
// candidate, reconcile's, the state's.
[[nodiscard]] Result<nlohmann::json> scan_pohoda_files(Workspace& workspace, platform::LocalFiles& files,
                                                       std::string_view room_id, const nlohmann::json& data,
                                                       std::chrono::system_clock::time_point now);

// "tavrimeno/pohoda/local/prepare" with {name, sha256}: {executed false,
// prepared_path, state}. Errors, checked in this order: the workspace
// load's, pohoda_context, pohoda_file, the read's, source_changed,
// preview_pohoda_xml's, pohoda_company, pohoda_review, pohoda_year,
// prepare_pohoda_batch's, the state's.
[[nodiscard]] Result<nlohmann::json> prepare_pohoda_file(Workspace& workspace, platform::LocalFiles& files,
                                                         std::string_view room_id, const nlohmann::json& data);

}  // namespace tesmora::workspace
