/*
 * Opens and closes the windows of library apps through a WindowHost. Opening derives a label from
 * the app's id, builds the window's spec around it, checks the address, makes the data folder and
 * only then asks the host for the window. Closing derives the same label again, so both sides must
 * keep using app_window_label.
 */
#include "windows/app_windows.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/url.hpp"
#include "windows/window_host.hpp"

namespace tesmora::desktop {

// Id "bi" gives "internal-bi"; with suffix "2" it gives "internal-bi-2".
std::string app_window_label(std::string_view id, std::optional<std::string_view> suffix) {
  std::string label = "internal-" + std::string(id);
  if (suffix) label += "-" + std::string(*suffix);
  return label;
}

bool app_window_allows_navigation(std::string_view address) {
  auto parts = shell::parse_url(address);
  // An address that does not parse is refused here too, before its fields are read.
  return parts && parts->scheme == "https" && parts->user.empty() && !parts->has_password;
}

shell::WindowSpec app_window_spec(const AppEntry& entry, std::string label, std::string_view launch_url,
                                  const std::filesystem::path& apps_folder) {
  shell::WindowSpec spec;
  // Must come before the move below, which leaves `label` unspecified.
  spec.website_data_folder = apps_folder / "webviews" / label;
  spec.label = std::move(label);
  spec.url = std::string(launch_url);
  spec.title = entry.name + " \u00B7 Tesmora";  // middle dot
  spec.width = 1180;
  spec.height = 800;
  spec.min_width = 760;
  spec.min_height = 660;
  spec.application_window = true;
  spec.close_on_ctrl_w = true;
  spec.allow_navigation = [](std::string_view address) { return app_window_allows_navigation(address); };
  return spec;
}

Result<void> open_app_window(WindowHost& windows, const AppEntry& entry, std::string_view launch_url,
                             std::optional<std::string_view> suffix, const std::filesystem::path& apps_folder) {
  auto spec = app_window_spec(entry, app_window_label(entry.id, suffix), launch_url, apps_folder);
  // An address that would be refused gives no window at all rather than an
  // empty one; its data folder is made only for a window that may open.
  if (!app_window_allows_navigation(launch_url)) return fail(app_window_error());
  // The id is copied because the load may end after `entry` is gone; `windows` is held by
  // reference and must outlive the callback.
  spec.on_load_outcome = [&windows, id = entry.id](std::string_view, bool loaded, std::string_view reason) {
    windows.emit_on_main("main", kAppWindowLoadEvent, {{"id", id}, {"loaded", loaded}, {"reason", reason}});
  };
  std::error_code ec;
  // A folder that already exists is no error, so an app can be opened again.
  std::filesystem::create_directories(spec.website_data_folder, ec);
  if (ec) return fail(app_window_error());
  if (windows.open_or_bring_forward(spec, /*restore=*/false) == WindowHost::Opened::failed) {
    return fail(app_window_error());
  }
  return {};
}

Result<void> close_app_window(WindowHost& windows, std::string_view id) {
  const std::string label = app_window_label(id, std::nullopt);
  if (!windows.close_matching(label, label + "-", /*destroy=*/id == "bi")) return fail(app_window_error());
  return {};
}

}  // namespace tesmora::desktop

