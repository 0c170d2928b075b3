#include "shell/download_saver.hpp"

#include <webkit2/webkit2.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/no_follow.hpp"
#include "platform/system_info.hpp"

// A download's states, in the order its signals come:
//   asking   - decide-destination arrived; the save dialog is open and the
//              engine holds the transfer until a destination is set;
//   writing  - a file was chosen; the engine writes the temporary file;
//   ended    - "finished" came (after "failed" when the transfer failed or
//              was cancelled): the temporary file is moved or removed, the
//              page told, the reference dropped.
// A download that ends before its dialog answers (the page went away) is
// reported as failed; the late answer then finds it ended and does nothing.

namespace tesmora::shell {

namespace {

struct SavedDownload {
  std::shared_ptr<DownloadHooks> hooks;
  WebKitDownload* download = nullptr;  // one reference, dropped when ended
  std::string label;                   // the window told the outcome
  std::string address;                 // what the page asked to download
  std::filesystem::path target;        // chosen by the user; empty before
  std::filesystem::path temporary;     // what the engine writes
  std::optional<std::string> outcome;  // set once the outcome is known early
  std::optional<DownloadFailure> failure;  // why, when it failed
  bool failed = false;
  bool ended = false;
};

void tell(const SavedDownload& saved, std::string_view outcome) {
  if (!saved.hooks->tell) return;
  nlohmann::json payload{{"address", saved.address}, {"outcome", outcome}};
  if (outcome == "saved") payload["name"] = saved.target.filename().string();
  if (outcome == "failed") {
    payload["reason"] = download_failure_code(saved.failure.value_or(DownloadFailure::write_failed));
  }
  saved.hooks->tell(saved.label, payload);
}

void end_early(SavedDownload& saved, std::string_view outcome, std::optional<DownloadFailure> failure) {
  saved.outcome = std::string(outcome);
  saved.failure = failure;
  webkit_download_cancel(saved.download);
}

// Why the engine could not write into `folder`: asked of the folder itself,
// since the engine's error names no cause the user can act on.
DownloadFailure destination_failure(const std::filesystem::path& folder) {
  if (!platform::may_write_in(folder)) return download_failure_from_errno(errno);
  const auto space = platform::disk_space(folder);
  if (space && space->free_bytes == 0) return DownloadFailure::no_space;
  return DownloadFailure::write_failed;
}

void on_dialog_answer(const std::shared_ptr<SavedDownload>& saved, const DialogOutcome& answer) {
  if (saved->ended) return;
  if (answer.kind == DialogOutcome::Kind::cancelled) return end_early(*saved, "cancelled", std::nullopt);
  if (answer.kind != DialogOutcome::Kind::chosen || !answer.path.is_absolute()) {
    return end_early(*saved, "failed", DownloadFailure::write_failed);
  }
  // The longest file name the chosen folder takes, in bytes.
  const std::size_t longest = platform::longest_name_in(answer.path.parent_path()).value_or(NAME_MAX);
  if (answer.path.filename().string().size() > longest) {
    return end_early(*saved, "failed", DownloadFailure::name_too_long);
  }
  auto temporary = temporary_path_for(answer.path);
  if (!temporary) return end_early(*saved, "failed", DownloadFailure::write_failed);
  saved->target = answer.path;
  saved->temporary = std::move(*temporary);
  // The 4.1 interface takes the destination as a file URI.
  gchar* uri = g_filename_to_uri(saved->temporary.c_str(), nullptr, nullptr);
  if (uri == nullptr) return end_early(*saved, "failed", DownloadFailure::write_failed);
  webkit_download_set_destination(saved->download, uri);
  g_free(uri);
}

gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
  auto saved = *static_cast<std::shared_ptr<SavedDownload>*>(data);
  if (!saved->hooks->ask) {
    end_early(*saved, "failed", DownloadFailure::write_failed);
    return TRUE;
  }
  DialogRequest request;
  request.kind = DialogKind::save_file;
  request.title = "Save file";
  request.parent_label = saved->label;
  request.suggested_name = suggested != nullptr ? suggested : "";
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) request.folder = downloads;
  // Answered later: the engine holds the transfer until a destination is set
  // or the download is cancelled.
  saved->hooks->ask(request, [saved](DialogOutcome answer) { on_dialog_answer(saved, answer); });
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  SavedDownload& saved = **static_cast<std::shared_ptr<SavedDownload>*>(data);
  saved.failed = true;
  if (saved.failure || saved.outcome) return;  // ended by this program, reason known
  const bool destination = error != nullptr && error->domain == WEBKIT_DOWNLOAD_ERROR &&
                           error->code == WEBKIT_DOWNLOAD_ERROR_DESTINATION;
  saved.failure = destination ? destination_failure(saved.target.parent_path()) : DownloadFailure::transfer_failed;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<SavedDownload>*>(data);
  std::shared_ptr<SavedDownload> saved = *holder;
  saved->ended = true;
  g_signal_handlers_disconnect_by_data(download, holder);
  delete holder;
  if (saved->failed || saved->target.empty()) {
    if (!saved->temporary.empty()) platform::remove_file(saved->temporary);  // may never have been made
    tell(*saved, saved->outcome.value_or("failed"));
  } else if (auto finished = finish_download_file(saved->temporary, saved->target); finished) {
    tell(*saved, "saved");
  } else {
    saved->failure = finished.error();
    tell(*saved, "failed");
  }
  g_object_unref(saved->download);
  saved->download = nullptr;
}

}  // namespace

void save_download(WebKitDownload* download, std::shared_ptr<DownloadHooks> hooks) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::string label = view != nullptr && hooks->window_of ? hooks->window_of(view) : std::string();
  if (label.empty()) return;
  auto saved = std::make_shared<SavedDownload>();
  saved->hooks = std::move(hooks);
  saved->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  saved->label = std::move(label);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  saved->address = address != nullptr ? address : "";
  // One heap holder shared by the three handlers, deleted when "finished"
  // disconnects them.
  auto* holder = new std::shared_ptr<SavedDownload>(std::move(saved));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), holder);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), holder);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), holder);
}

std::string_view download_failure_code(DownloadFailure failure) {
  switch (failure) {
    case DownloadFailure::name_too_long:
      return "name_too_long";
    case DownloadFailure::no_space:
      return "no_space";
    case DownloadFailure::no_permission:
      return "no_permission";
    case DownloadFailure::folder_missing:
      return "folder_missing";
    case DownloadFailure::transfer_failed:
      return "transfer_failed";
    case DownloadFailure::write_failed:
      break;
  }
  return "write_failed";
}

DownloadFailure download_failure_from_errno(int error_number) {
  switch (error_number) {
    case ENAMETOOLONG:
      return DownloadFailure::name_too_long;
    case ENOSPC:
    case EDQUOT:
      return DownloadFailure::no_space;
    case EACCES:
    case EPERM:
    case EROFS:
      return DownloadFailure::no_permission;
    case ENOENT:
    case ENOTDIR:
      return DownloadFailure::folder_missing;
    default:
      return DownloadFailure::write_failed;
  }
}

std::expected<void, DownloadFailure> finish_download_file(const std::filesystem::path& temporary,
                                                          const std::filesystem::path& target) {
  auto opened = platform::open_no_follow(temporary);
  const bool moved = opened && platform::sync_fd(opened->fd.get()) && opened->fd.close() &&
                     platform::rename_path(temporary, target);
  if (!moved) {
    const int error_number = errno;
    platform::remove_file(temporary);  // a failed removal is ignored
    return std::unexpected(download_failure_from_errno(error_number));
  }
  // The file is complete under its name; a folder that would not sync
  // changes nothing the user can act on.
  (void)platform::sync_directory(target.parent_path());
  return {};
}

}  // namespace tesmora::shell
