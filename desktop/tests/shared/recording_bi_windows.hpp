// A BiWindows that records every call as a line ("build internal-bi-1",
// "cookie internal-bi-1 127.0.0.1 session=…", "navigate …", "show …") and
// keeps the handlers of the windows it built, so a test can fire their
// navigation and page-load events. Chosen calls can be made to fail.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bi/bi_windows.hpp"

namespace tesmora::testing {

class RecordingBiWindows final : public desktop::BiWindows {
 public:
  bool close_bi_windows() override {
    std::lock_guard lock(mu_);
    log_.push_back("close_bi_windows");
    if (fail_close) return false;
    for (auto it = open_.begin(); it != open_.end();) {
      log_.push_back("destroyed " + it->first);
      it = open_.erase(it);
    }
    return true;
  }
  bool build(const std::string& label, desktop::BiWindowHandlers handlers) override {
    std::lock_guard lock(mu_);
    log_.push_back("build " + label);
    if (fail_build) return false;
    open_[label] = std::move(handlers);
    return true;
  }
  bool exists(std::string_view label) override {
    std::lock_guard lock(mu_);
    return open_.contains(std::string(label));
  }
  bool show(std::string_view label) override { return record("show", label, "", fail_show); }
  bool focus(std::string_view label) override { return record("focus", label, "", fail_focus); }
  void destroy(std::string_view label) override {
    std::lock_guard lock(mu_);
    log_.push_back("destroy " + std::string(label));
    open_.erase(std::string(label));
  }
  bool set_cookie(std::string_view label, std::string_view host, const bi::BiCookie& cookie) override {
    return record("cookie", label, " " + std::string(host) + " " + cookie.name + "=" + std::string(cookie.value.view()),
                  fail_cookie);
  }
  bool navigate(std::string_view label, std::string_view address) override {
    return record("navigate", label, " " + std::string(address), false);
  }
  void emit_to_main(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), payload});
  }

  // The user closes a window: it is gone without a call.
  void user_closes(const std::string& label) {
    std::lock_guard lock(mu_);
    open_.erase(label);
  }
  // Fires the window's navigation handler; its answer.
  bool navigation(const std::string& label, std::string_view target) {
    auto handlers = handlers_of(label);
    return handlers.navigation(target);
  }
  void page_load(const std::string& label, std::string_view address, bool finished) {
    auto handlers = handlers_of(label);
    handlers.page_load(address, finished);
  }

  std::vector<std::string> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mu_);
    log_.clear();
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> open_labels() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> labels;
    for (const auto& [label, handlers] : open_) labels.push_back(label);
    return labels;
  }

  bool fail_close = false, fail_build = false, fail_show = false, fail_focus = false, fail_cookie = false;

 private:
  // Logs the call; it fails when asked to or when the window is not open.
  bool record(const char* what, std::string_view label, const std::string& detail, bool fail) {
    std::lock_guard lock(mu_);
    log_.push_back(std::string(what) + " " + std::string(label) + detail);
    return !fail && open_.contains(std::string(label));
  }
  desktop::BiWindowHandlers handlers_of(const std::string& label) {
    std::lock_guard lock(mu_);
    return open_.at(label);
  }

  mutable std::mutex mu_;  // guards the members below
  std::vector<std::string> log_;
  std::map<std::string, desktop::BiWindowHandlers> open_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace tesmora::testing
