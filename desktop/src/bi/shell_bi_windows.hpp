// BiWindows on the running shell: every call runs on the main thread
// through Shell::call_on_main and the caller waits for it.
#pragma once

#include "bi/bi_windows.hpp"

namespace tesmora::shell {
class Shell;
}

namespace tesmora::desktop {

class WindowHost;

class ShellBiWindows final : public BiWindows {
 public:
  // `shell` and `windows` outlive this object.
  ShellBiWindows(shell::Shell& shell, WindowHost& windows) : shell_(shell), windows_(windows) {}

  bool close_bi_windows() override;
  bool build(const std::string& label, BiWindowHandlers handlers) override;
  bool exists(std::string_view label) override;
  bool show(std::string_view label) override;
  bool focus(std::string_view label) override;
  void destroy(std::string_view label) override;
  bool set_cookie(std::string_view label, std::string_view host, const bi::BiCookie& cookie) override;
  bool navigate(std::string_view label, std::string_view address) override;
  void emit_to_main(std::string_view event, const nlohmann::json& payload) override;

 private:
  shell::Shell& shell_;
  WindowHost& windows_;
};

}  // namespace tesmora::desktop
