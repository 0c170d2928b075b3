// Saves what the program's own pages download (a link with a download name,
// a navigation to one of their blob: addresses) where the user says:
//   1. a native save dialog asks for the file, opened in the user's
//      Downloads folder with the name the page suggests;
//   2. the web engine writes the bytes beside the chosen file under a short
//      temporary name (atomic_file.hpp's temporary_path_for), so every name
//      the file system takes can be chosen;
//   3. once the download is complete the temporary file is synced and moved
//      over the chosen one: the only moment the chosen name changes;
//   4. the page is told the outcome, so it says "saved" only for a file that
//      was written.
// A cancelled dialog, a dialog that gave no answer or a failed transfer
// cancel the download and leave no file behind.
//
// Main thread only (the web engine's signals arrive there).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/dialogs.hpp"

using WebKitDownload = struct _WebKitDownload;
using WebKitWebView = struct _WebKitWebView;

namespace tesmora::shell {

// The event a page gets when one of its downloads has ended, with the payload
// {"address": <the downloaded address>, "outcome": "saved" | "cancelled" |
// "failed", "name": <the file name written, only when saved>, "reason":
// <download_failure_code, only when failed>}.
inline constexpr std::string_view kDownloadEndedEvent = "download-ended";

// Why a download was not saved, as far as the program can tell the user
// something to act on.
enum class DownloadFailure {
  name_too_long,    // the chosen name is longer than the folder takes
  no_space,         // the disk (or the user's quota) is full
  no_permission,    // the folder cannot be written (rights, read-only disk)
  folder_missing,   // the chosen folder is gone
  transfer_failed,  // the bytes never arrived whole
  write_failed,     // any other fault of the file system
};

// The failure's "reason" in the event's payload: "name_too_long",
// "no_space", "no_permission", "folder_missing", "transfer_failed",
// "write_failed".
std::string_view download_failure_code(DownloadFailure failure);

// The failure a file-system call's `error_number` (errno) stands for.
DownloadFailure download_failure_from_errno(int error_number);

// What the saver needs of the shell. Reset to empty functions when the shell
// goes away: a download still running then ends unreported.
struct DownloadHooks {
  // The label of the window showing `view`; empty when it is none of the
  // windows whose downloads are saved this way.
  std::function<std::string(WebKitWebView* view)> window_of;
  // Shows the save dialog (or takes the scripted answer); `done` once.
  std::function<void(const DialogRequest& request, DialogCallback done)> ask;
  // Tells the window labelled `label` how a download ended.
  std::function<void(const std::string& label, const nlohmann::json& payload)> tell;
};

// Takes over `download` just started by the web engine: connects its
// signals and holds a reference until it has finished. A download of a web
// view that window_of() does not know keeps the engine's own handling.
void save_download(WebKitDownload* download, std::shared_ptr<DownloadHooks> hooks);

// Step 3: syncs the complete `temporary` file and renames it over `target`
// (the folder synced afterwards). When a step failed, the failure it stands
// for; the temporary file is then removed and `target` is as it was.
[[nodiscard]] std::expected<void, DownloadFailure> finish_download_file(const std::filesystem::path& temporary,
                                                                        const std::filesystem::path& target);

}  // namespace tesmora::shell
