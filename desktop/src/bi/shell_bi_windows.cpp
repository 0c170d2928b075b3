/*
 * Carries out the BI window calls on the running shell. Showing, focusing and checking a window
 * look it up by label on the main thread and report through a local flag, so a missing window and
 * a failed hand-over both come back as false. Closing, building and navigating go through
 * WindowHost instead. Setting a cookie also waits for the store's own answer.
 */
#include "bi/shell_bi_windows.hpp"

#include <chrono>
#include <future>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "windows/app_windows.hpp"
#include "windows/window_host.hpp"

namespace tesmora::desktop {

namespace {

// How long a cookie store may take to confirm one cookie.
constexpr auto kCookieWait = std::chrono::seconds(10);

}  // namespace

bool ShellBiWindows::close_bi_windows() { return close_app_window(windows_, "bi").has_value(); }

bool ShellBiWindows::build(const std::string& label, BiWindowHandlers handlers) {
  shell::WindowSpec spec;
  spec.label = label;
  spec.url = "about:blank";
  spec.title = "Business intelligence · Tesmora";
  spec.width = 1280;
  spec.height = 900;
  spec.min_width = 760;
  spec.min_height = 660;
  // Stays hidden on the blank page until open_bi_window has set the cookies and started the
  // dashboard load.
  spec.visible = false;
  spec.close_on_ctrl_w = true;
  spec.application_window = true;
  spec.private_browsing = true;
  spec.user_agent = std::string(bi::kBiUserAgent);
  spec.allow_navigation = std::move(handlers.navigation);
  spec.on_page_load = std::move(handlers.page_load);
  return windows_.create(spec);
}

bool ShellBiWindows::exists(std::string_view label) {
  bool found = false;
  const bool ran = shell_.call_on_main([&](shell::Shell& shell) { found = shell.window(label) != nullptr; });
  return ran && found;
}

bool ShellBiWindows::show(std::string_view label) {
  bool shown = false;
  const bool ran = shell_.call_on_main([&](shell::Shell& shell) {
    if (shell::Window* window = shell.window(label)) {
      window->show();
      shown = true;
    }
  });
  return ran && shown;
}

bool ShellBiWindows::focus(std::string_view label) {
  bool focused = false;
  const bool ran = shell_.call_on_main([&](shell::Shell& shell) {
    if (shell::Window* window = shell.window(label)) {
      window->focus();
      focused = true;
    }
  });
  return ran && focused;
}

void ShellBiWindows::destroy(std::string_view label) {
  (void)shell_.call_on_main([&](shell::Shell& shell) {
    if (shell::Window* window = shell.window(label)) window->destroy();
  });
}

bool ShellBiWindows::set_cookie(std::string_view label, std::string_view host, const bi::BiCookie& cookie) {
  // Shared with the callback, which may answer after the wait below has given up and this call has
  // returned.
  auto added = std::make_shared<std::promise<bool>>();
  auto answer = added->get_future();
  const bool ran = shell_.call_on_main([&](shell::Shell& shell) {
    shell::Window* window = shell.window(label);
    if (window == nullptr) {
      // Answers at once, so a missing window does not cost the full wait.
      added->set_value(false);
      return;
    }
    shell::CookieSpec spec;
    spec.name = cookie.name;
    spec.value = std::string(cookie.value.view());
    spec.domain = std::string(host);
    window->add_cookie(spec, [added](bool ok) { added->set_value(ok); });
    // The spec needed the cookie's value as plain text; this copy is wiped once add_cookie
    // returns.
    wipe_string(spec.value);
  });
  // Waits on the calling thread, outside the lambda, so the main thread is not held meanwhile. The
  // limit holds per cookie: three slow ones may take nearly 30 s.
  if (!ran || answer.wait_for(kCookieWait) != std::future_status::ready) return false;
  return answer.get();
}

bool ShellBiWindows::navigate(std::string_view label, std::string_view address) {
  return windows_.navigate(label, address);
}

// A lost event is ignored; sign_in_bi_dashboard has closed the handle before it emits.
void ShellBiWindows::emit_to_main(std::string_view event, const nlohmann::json& payload) {
  (void)shell_.call_on_main([&](shell::Shell& shell) { (void)shell.emit("main", event, payload); });
}

}  // namespace tesmora::desktop
