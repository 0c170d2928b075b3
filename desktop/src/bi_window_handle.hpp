// The handle of one BI window, shared by the desktop data (while it is the
// current BI window), the window's navigation and page-load handlers and a
// running automatic sign-in. It lives as long as its last holder.
//
// The flags are atomics because the handlers (main thread), the sign-in
// task and the commands (worker threads) touch them without a common lock.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace tesmora::desktop {

struct BiWindowHandle {
  explicit BiWindowHandle(std::string window_label) : label(std::move(window_label)) {}
  BiWindowHandle(const BiWindowHandle&) = delete;
  BiWindowHandle& operator=(const BiWindowHandle&) = delete;

  // "internal-bi-<n>"; constant.
  const std::string label;
  // Set once this window's session is over (replaced, forgotten, /logout, a
  // failed or too early automatic sign-in); never cleared.
  std::atomic<bool> closed{false};
  // True while an automatic sign-in of this window runs.
  std::atomic<bool> sign_in_running{false};

  std::mutex spacing_mu;  // guards last_sign_in
  // When an automatic sign-in last passed its spacing check (monotonic).
  std::optional<std::chrono::steady_clock::time_point> last_sign_in;
};

}  // namespace tesmora::desktop
