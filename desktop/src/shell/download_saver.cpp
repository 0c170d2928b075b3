#include "shell/download_saver.hpp"

#include <fcntl.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/helpers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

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
  bool failed = false;
  bool ended = false;
};

void tell(const SavedDownload& saved, std::string_view outcome) {
  if (!saved.hooks->tell) return;
  nlohmann::json payload{{"address", saved.address}, {"outcome", outcome}};
  if (outcome == "saved") payload["name"] = saved.target.filename().string();
  saved.hooks->tell(saved.label, payload);
}

void on_dialog_answer(const std::shared_ptr<SavedDownload>& saved, const DialogOutcome& answer) {
  if (saved->ended) return;
  std::optional<std::string> id;
  if (answer.kind == DialogOutcome::Kind::chosen && answer.path.is_absolute()) {
    auto made = random_id();
    if (made) id = std::move(*made);
  }
  if (!id) {
    saved->outcome = answer.kind == DialogOutcome::Kind::cancelled ? "cancelled" : "failed";
    webkit_download_cancel(saved->download);
    return;
  }
  saved->target = answer.path;
  saved->temporary = temporary_path_for(answer.path, *id);
  // The 4.1 interface takes the destination as a file URI.
  gchar* uri = g_filename_to_uri(saved->temporary.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    saved->outcome = "failed";
    webkit_download_cancel(saved->download);
    return;
  }
  webkit_download_set_destination(saved->download, uri);
  g_free(uri);
}

gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
  auto saved = *static_cast<std::shared_ptr<SavedDownload>*>(data);
  if (!saved->hooks->ask) {
    saved->outcome = "failed";
    webkit_download_cancel(saved->download);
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

void on_failed(WebKitDownload*, GError*, gpointer data) {
  (*static_cast<std::shared_ptr<SavedDownload>*>(data))->failed = true;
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
  } else {
    tell(*saved, finish_download_file(saved->temporary, saved->target) ? "saved" : "failed");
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

bool finish_download_file(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  platform::UniqueFd fd(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const bool moved = fd.valid() && platform::sync_fd(fd.get()) && fd.close() &&
                     platform::rename_path(temporary, target);
  if (!moved) {
    platform::remove_file(temporary);  // a failed removal is ignored
    return false;
  }
  // The file is complete under its name; a folder that would not sync
  // changes nothing the user can act on.
  (void)platform::sync_directory(target.parent_path());
  return true;
}

}  // namespace tesmora::shell
