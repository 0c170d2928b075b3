// What the BI window code needs of the window system: the BI window's own
// window (built hidden on "about:blank" as a private, bridge-less application
// window with the BI user agent), its cookies and navigation, and the
// "main" window's events. One implementation drives the shell
// (ShellBiWindows); tests use a recording fake that fires the handlers.
//
// Every call may block until the main thread has done it; any worker
// thread may call. Failures are plain false: callers report
// app_window_error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "bi/sign_in.hpp"

namespace tesmora::desktop {

// The handlers a BI window is built with; they run on the main thread and
// must not block.
struct BiWindowHandlers {
  // Allow (true) or refuse a navigation to `target`.
  std::function<bool(std::string_view target)> navigation;
  // A page of `address` started (finished false) or finished loading.
  std::function<void(std::string_view address, bool finished)> page_load;
};

class BiWindows {
 public:
  virtual ~BiWindows() = default;

  // Destroys every window labelled "internal-bi" or "internal-bi-…".
  [[nodiscard]] virtual bool close_bi_windows() = 0;
  // Builds the BI window `label` hidden on "about:blank".
  [[nodiscard]] virtual bool build(const std::string& label, BiWindowHandlers handlers) = 0;
  [[nodiscard]] virtual bool exists(std::string_view label) = 0;
  [[nodiscard]] virtual bool show(std::string_view label) = 0;
  [[nodiscard]] virtual bool focus(std::string_view label) = 0;
  virtual void destroy(std::string_view label) = 0;
  // Adds `cookie` to the window's cookie store as a host-only cookie of
  // `host`: path "/", Secure, HttpOnly, SameSite Lax, no expiry. Returns
  // once the store has taken it.
  [[nodiscard]] virtual bool set_cookie(std::string_view label, std::string_view host,
                                        const bi::BiCookie& cookie) = 0;
  [[nodiscard]] virtual bool navigate(std::string_view label, std::string_view address) = 0;
  // Emits `event` with `payload` to the window "main"; nothing when it
  // cannot be delivered.
  virtual void emit_to_main(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace tesmora::desktop
