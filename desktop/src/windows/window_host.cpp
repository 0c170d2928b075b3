#include "windows/window_host.hpp"

#include <future>
#include <memory>

namespace tesmora::desktop {

bool WindowHost::create(const shell::WindowSpec& spec) {
  bool created = false;
  const bool ran = shell_.call_on_main(
      [&](shell::Shell& shell) { created = shell.create_window(spec).has_value(); });
  return ran && created;
}

WindowHost::Opened WindowHost::open_or_bring_forward(const shell::WindowSpec& spec, bool restore) {
  Opened opened = Opened::failed;
  const bool ran = shell_.call_on_main([&](shell::Shell& shell) {
    if (shell::Window* window = shell.window(spec.label)) {
      window->show();
      if (restore) window->restore();
      window->focus();
      opened = Opened::brought_forward;
      return;
    }
    opened = shell.create_window(spec) ? Opened::created : Opened::failed;
  });
  return ran ? opened : Opened::failed;
}

bool WindowHost::close_matching(std::string_view label, std::string_view prefix, bool destroy) {
  return shell_.call_on_main([&](shell::Shell& shell) {
    for (const auto& open : shell.window_labels()) {
      if (open != label && !open.starts_with(prefix)) continue;
      shell::Window* window = shell.window(open);
      if (window == nullptr) continue;  // gone meanwhile
      if (destroy) {
        window->destroy();
      } else {
        window->close();
      }
    }
  });
}

shell::DialogOutcome WindowHost::choose(const shell::DialogRequest& request) {
  // The answer travels through a one-shot channel: a callback dropped without
  // being called breaks the promise, which reads as no answer.
  auto answer = std::make_shared<std::promise<shell::DialogOutcome>>();
  auto future = answer->get_future();
  const bool shown = shell_.call_on_main([&](shell::Shell& shell) {
    shell.show_dialog(request, [answer](shell::DialogOutcome outcome) { answer->set_value(std::move(outcome)); });
  });
  answer.reset();  // the shell's callback holds the only reference now
  if (!shown) return shell::DialogOutcome{};
  try {
    return future.get();
  } catch (const std::future_error&) {
    return shell::DialogOutcome{};
  }
}

bool WindowHost::open_in_browser(std::string_view address) {
  bool opened = false;
  const bool ran = shell_.call_on_main([&](shell::Shell& shell) { opened = shell.open_in_browser(address); });
  return ran && opened;
}

std::optional<std::string> WindowHost::address(std::string_view label) {
  std::optional<std::string> found;
  (void)shell_.call_on_main([&](shell::Shell& shell) {
    if (shell::Window* window = shell.window(label)) {
      auto address = window->address();
      if (!address.empty()) found = std::move(address);
    }
  });
  return found;
}

bool WindowHost::navigate(std::string_view label, std::string_view address) {
  bool done = false;
  const bool ran = shell_.call_on_main([&](shell::Shell& shell) {
    if (shell::Window* window = shell.window(label)) {
      window->navigate(address);
      done = true;
    }
  });
  return ran && done;
}

}  // namespace tesmora::desktop
