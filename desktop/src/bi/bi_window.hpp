// The BI window: at most one private window showing the user's Superset
// dashboard, opened with the session cookies of a native sign-in, held to
// the dashboard's origin, refusing new windows, and signing in again by
// itself when the dashboard shows its sign-in page.
//
// Threads: open_bi_window and apply_bi_session run on worker threads (they
// wait for the main thread through BiWindows); the handlers run on the main
// thread and only touch atomics or hand work to BiServices::spawn.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "bi/bi_errors.hpp"
#include "bi/sign_in.hpp"
#include "bi_window_handle.hpp"
#include "core/error.hpp"
#include "core/fair_mutex.hpp"

namespace tesmora::desktop {

class BiWindows;
class DesktopState;
struct DesktopData;
struct CommandBodies;

// What the BI commands, the BI window and its automatic sign-in share. Lives
// as long as the program.
struct BiServices {
  DesktopState& desktop;
  BiWindows& windows;
  // The sign-in client's settings: the defaults in the shipped program; a
  // test CA in the test flavour and the tests.
  bi::BiClientSettings sign_in;
  // Runs the automatic sign-in off the main thread, without waiting.
  std::function<void(std::function<void()>)> spawn;
  // The monotonic clock of the 60-second spacing.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The BI commands and automatic sign-ins run one at a time among
  // themselves; the desktop lock is held only around the desktop data, never
  // across a network request.
  FairMutex turn;
};

// The next label, "internal-bi-<n>", n from 1 in this process.
std::string next_bi_window_label();

// Retires the current handle (closed), destroys the BI windows, builds a new
// hidden window with a new handle, keeps the handle in `data`, applies the
// session, then shows and focuses the window. A failure after the build
// destroys the window and leaves no handle, except a failed focus, which
// keeps the window. Error: app_window_error. Under the desktop lock.
[[nodiscard]] Result<void> open_bi_window(BiServices& services, DesktopData& data, bi::BiSession session);

// Sets the session's cookies in window `label`, then loads the dashboard.
// Error: app_window_error (cookies set before a failure stay).
[[nodiscard]] Result<void> apply_bi_session(BiWindows& windows, std::string_view label,
                                            const bi::BiSession& session);

// The navigation rule: a target whose path (trailing "/" dropped) is
// exactly "/logout" closes the handle, whatever its origin; then
// bi_navigation_allowed decides.
bool bi_window_navigation(const Url& dashboard, BiWindowHandle& handle, std::string_view target);

// A finished load of "/login" (trailing "/" dropped) on the dashboard's
// origin starts the automatic sign-in once.
void bi_page_loaded(BiServices& services, const Url& dashboard, const std::shared_ptr<BiWindowHandle>& handle,
                    std::string_view address, bool finished);

// Starts sign_in_bi_dashboard unless the handle is closed or one runs.
void start_bi_sign_in_once(BiServices& services, std::shared_ptr<BiWindowHandle> handle);

// The automatic sign-in of one window (see bi_auto_sign_in.cpp).
void sign_in_bi_dashboard(BiServices& services, const std::shared_ptr<BiWindowHandle>& handle);

// The four BI commands into `table`.
void add_bi_commands(CommandBodies& table, BiServices& services);

}  // namespace tesmora::desktop
