/*
 * Opens the current BI window and reacts to what its page does. open_bi_window retires the old
 * handle, builds a window whose handlers share the new one, and has apply_bi_session load the
 * dashboard. Page events then come back through those handlers: a sign-in page starts a background
 * sign-in, while a logout sets closed, which stops later ones.
 */
#include "bi/bi_window.hpp"

#include "bi/bi_windows.hpp"
#include "bi/dashboard.hpp"
#include "desktop_state.hpp"
#include "windows/app_windows.hpp"

namespace tesmora::desktop {

namespace {

std::atomic<std::uint64_t> next_label_number{1};

// The address's path without its trailing "/".
std::string trimmed_path(const Url& url) {
  // "/login//" becomes "/login"; "/" becomes empty, so the root page matches neither path tested
  // below.
  std::string path = url.pathname();
  while (path.ends_with('/')) path.pop_back();
  return path;
}

}  // namespace

std::string next_bi_window_label() { return "internal-bi-" + std::to_string(next_label_number.fetch_add(1)); }

Result<void> apply_bi_session(BiWindows& windows, std::string_view label, const bi::BiSession& session) {
  if (!session.dashboard.host || session.dashboard.host->empty()) return fail(app_window_error());
  for (const auto& cookie : session.cookies) {
    if (!windows.set_cookie(label, *session.dashboard.host, cookie)) return fail(app_window_error());
  }
  if (!windows.navigate(label, session.dashboard.href())) return fail(app_window_error());
  return {};
}

Result<void> open_bi_window(BiServices& services, DesktopData& data, bi::BiSession session) {
  // 1-2. The previous window's session is over and its windows go.
  if (auto previous = std::exchange(data.bi_session, nullptr)) previous->closed.exchange(true);
  // On failure here the old handle is already retired and data holds none.
  if (!services.windows.close_bi_windows()) return fail(app_window_error());

  // 3-5. A new handle and a hidden window whose handlers share it.
  auto handle = std::make_shared<BiWindowHandle>(next_bi_window_label());
  // The shared handle stays valid for late events after data drops it; the dashboard address is
  // copied because session ends with this call.
  BiWindowHandlers handlers{
      .navigation = [dashboard = session.dashboard, handle](std::string_view target) {
        return bi_window_navigation(dashboard, *handle, target);
      },
      .page_load = [&services, dashboard = session.dashboard, handle](std::string_view address, bool finished) {
        bi_page_loaded(services, dashboard, handle, address, finished);
      },
  };
  if (!services.windows.build(handle->label, std::move(handlers))) return fail(app_window_error());
  data.bi_session = handle;

  // 6-10. Cookies and the dashboard first, then the window appears.
  auto applied = apply_bi_session(services.windows, handle->label, session);
  if (!applied || !services.windows.show(handle->label)) {
    // Closed before the destroy, so a page load arriving from here on starts no sign-in.
    handle->closed.exchange(true);
    services.windows.destroy(handle->label);
    data.bi_session = nullptr;
    return fail(app_window_error());
  }
  if (!services.windows.focus(handle->label)) return fail(app_window_error());
  return {};
}

bool bi_window_navigation(const Url& dashboard, BiWindowHandle& handle, std::string_view target) {
  // "/logout/" counts, "/logout/x" does not; a target that fails to parse leaves the handle as it
  // was.
  if (auto url = parse_url(target); url && trimmed_path(*url) == "/logout") handle.closed.exchange(true);
  return bi::bi_navigation_allowed(dashboard, target);
}

void bi_page_loaded(BiServices& services, const Url& dashboard, const std::shared_ptr<BiWindowHandle>& handle,
                    std::string_view address, bool finished) {
  if (!finished) return;
  auto url = parse_url(address);
  if (!url || !bi::same_bi_origin(*url, dashboard)) return;
  if (trimmed_path(*url) == "/login") start_bi_sign_in_once(services, handle);
}

void start_bi_sign_in_once(BiServices& services, std::shared_ptr<BiWindowHandle> handle) {
  if (handle->closed.load()) return;
  // exchange returns the old value: of two quick loads the first sees false and goes on, the
  // second sees true and stops. sign_in_bi_dashboard clears the flag.
  if (handle->sign_in_running.exchange(true)) return;
  services.spawn([&services, handle = std::move(handle)] { sign_in_bi_dashboard(services, handle); });
}

}  // namespace tesmora::desktop
