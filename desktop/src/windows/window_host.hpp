// The shell's windows as worker threads use them: every operation runs on
// the main thread, through Shell::call_on_main, and the caller waits for it.
// Each operation is one main-thread step, so "is it open?" and what follows
// are not split by another thread's change. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace tesmora::desktop {

class WindowHost {
 public:
  explicit WindowHost(shell::Shell& shell) : shell_(shell) {}
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Builds the window of `spec`. False when it could not be built.
  [[nodiscard]] bool create(const shell::WindowSpec& spec);

  enum class Opened { created, brought_forward, failed };
  // When a window labelled `spec.label` is open, shows it, restores it from
  // the minimised state when `restore`, and focuses it; otherwise builds it.
  Opened open_or_bring_forward(const shell::WindowSpec& spec, bool restore);

  // Asks every window whose label is `label` or begins with `prefix` to
  // close (or destroys it at once when `destroy`). False when that could not
  // be done; no matching window is no failure.
  [[nodiscard]] bool close_matching(std::string_view label, std::string_view prefix, bool destroy);

  // Shows the dialog of `request` and waits for its one answer: chosen,
  // cancelled, or no answer (also when the event loop has ended or the
  // dialog went away without answering).
  shell::DialogOutcome choose(const shell::DialogRequest& request);

  // Opens `address` in the desktop's browser (Shell::open_in_browser). False
  // when the address is refused or the browser could not be started.
  [[nodiscard]] bool open_in_browser(std::string_view address);

  // Shell::set_native_controls_dark on the main thread; false when the
  // event loop has ended.
  bool set_native_controls_dark(std::optional<bool> dark) {
    return shell_.call_on_main([dark](shell::Shell& shell) { shell.set_native_controls_dark(dark); });
  }

  // Sends `event` with `payload` to the page of window `label` when it
  // listens (Shell::emit). Main thread only: for callbacks the shell runs.
  void emit_on_main(std::string_view label, std::string_view event, const nlohmann::json& payload) {
    shell_.emit(label, event, payload);
  }

  // The current address of window `label`; none when there is no such
  // window or it has no address yet.
  std::optional<std::string> address(std::string_view label);
  // False when there is no window `label`.
  [[nodiscard]] bool navigate(std::string_view label, std::string_view address);

 private:
  shell::Shell& shell_;
};

}  // namespace tesmora::desktop
