// The automatic sign-in of a BI window, started by a finished load of the
// dashboard's sign-in page:
//   1. wait for the BI turn, then take the desktop lock;
//   2. eligible: the handle open, still the current one, "bi" installed;
//   3. spacing, in every run: a run less than 60 s after the last spaced one
//      began is too soon and closes the handle;
//   4. the store (its start-up error fails the run); the desktop lock is
//      released;
//   5. read the saved connection and sign in natively, with no desktop lock
//      held, so other desktop commands go on meanwhile;
//   6. the desktop lock again: a handle closed meanwhile (/logout, uninstall)
//      or a window the user closed ends quietly; otherwise the new cookies
//      go to the same window, which loads the dashboard again;
//   7. a failure closes the handle and reaches the main window as
//      "bi-connection-error" {code, message}.
// The running flag is cleared at the very end, whatever happened.
#include <nlohmann/json.hpp>

#include "apps/app_library.hpp"
#include "bi/bi_window.hpp"
#include "bi/bi_windows.hpp"
#include "bi/vault.hpp"
#include "desktop_state.hpp"
#include "windows/app_windows.hpp"

namespace tesmora::desktop {

namespace {

constexpr auto kSpacing = std::chrono::seconds(60);

// Clears the running flag when the run ends.
struct RunningFlag {
  BiWindowHandle& handle;
  ~RunningFlag() { handle.sign_in_running.store(false); }
};

// Records the run's start unless it is too soon after the last one.
bool passes_spacing(BiServices& services, BiWindowHandle& handle) {
  std::lock_guard lock(handle.spacing_mu);
  const auto now = services.now();
  if (handle.last_sign_in && now - *handle.last_sign_in < kSpacing) return false;
  handle.last_sign_in = now;
  return true;
}

}  // namespace

void sign_in_bi_dashboard(BiServices& services, const std::shared_ptr<BiWindowHandle>& handle) {
  std::lock_guard turn(services.turn);
  RunningFlag running{*handle};

  std::optional<bi::BiStore> store;
  std::optional<Error> failure;
  {
    auto desktop = services.desktop.lock();
    const bool eligible = !handle->closed.load() && desktop->bi_session == handle &&
                          find_app(desktop->apps, "bi").has_value();
    const bool spaced = passes_spacing(services, *handle);
    if (!spaced) handle->closed.exchange(true);
    if (!eligible || !spaced) return;
    if (!desktop->bi_store) {
      failure = desktop->bi_store.error();
    } else {
      store = *desktop->bi_store;
    }
  }

  std::optional<bi::BiSession> session;
  if (!failure) {
    auto saved = bi::load_saved_bi_connection(*store);
    if (!saved) {
      failure = saved.error();
    } else if (!*saved) {
      failure = bi_not_configured();
    } else {
      auto signed_in = bi::bi_sign_in(**saved, services.sign_in);
      saved->reset();  // the credentials go right after the check
      if (signed_in) {
        session = std::move(*signed_in);
      } else {
        failure = signed_in.error();
      }
    }
  }

  auto desktop = services.desktop.lock();
  if (session) {
    if (handle->closed.load() || !services.windows.exists(handle->label)) return;
    if (apply_bi_session(services.windows, handle->label, *session)) return;
    failure = app_window_error();
  }
  handle->closed.exchange(true);
  services.windows.emit_to_main("bi-connection-error", error_to_value(*failure));
}

}  // namespace tesmora::desktop
