// A module opened on a temporary folder with a settable clock, the fake
// publisher it trusts, and readers for what the actions left on disk.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "fakes/fake_publisher.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/ui_modules/interface_errors.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/interface_store.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"

namespace tesmora::workspace::ui_modules::testing {

using tesmora::testing::RefusedWith;

// Tests drive the module through `act` or `must` and then read its folder to see what was stored.
// The order of the members matters: `module_` is declared after the publisher, the folder and
// `now_`, so it is released before them, and its clock callback reads `now_` through this object.
class ModuleActionsTest : public ::testing::Test {
 protected:
  explicit ModuleActionsTest(tesmora::testing::FakePublisher::Options publisher = {})
      : publisher_(std::move(publisher)) {}

  void SetUp() override { module_ = open("pohoda", 3, dir_ / "ui-modules"); }

  // The clock callback reads `now_` on each call, so a test moves time by changing that value
  // without opening the module again. The request timeout is handed over here, so a later change
  // needs another `open`. A failure throws because this function returns a value, which rules out
  // a fatal gtest assertion.
  std::shared_ptr<InterfaceModule> open(std::string_view id, std::uint32_t bridge, const std::filesystem::path& folder) {
    auto module = open_interface_module(
        folder, id, bridge,
        {.extra_ca_file = publisher_.ca_file(),
         .lock_retry = {.attempts = 4, .pause = std::chrono::milliseconds(2)},
         .clock = [this] { return now_.load(); },
         .request_timeout = request_timeout_});
    if (!module) throw std::runtime_error("open failed: " + module.error().message);
    return *module;
  }

  InterfaceModule& module() { return *module_; }
  const std::filesystem::path& folder() const { return module_->folder(); }

  Result<nlohmann::json> act(std::string_view op, const nlohmann::json& data = nlohmann::json::object()) {
    // For example, op "check" on the default module becomes "modules/pohoda/check".
    return run_interface_module_action(*module_, "modules/" + module_->id() + "/" + std::string(op), data);
  }
  nlohmann::json publisher_data(const tesmora::testing::TestSigningKey& key = tesmora::testing::rfc8032_key_1()) {
    return {{"feed_url", publisher_.feed_url()}, {"public_key", base64_encode(key.public_key)}};
  }
  // An action that must succeed; its reply.
  nlohmann::json must(std::string_view op, const nlohmann::json& data = nlohmann::json::object()) {
    auto reply = act(op, data);
    EXPECT_THAT(reply, Succeeds()) << op;
    // The expectation above does not stop the test, so a failed action yields JSON null instead of
    // dereferencing an error.
    return reply ? *reply : nlohmann::json();
  }

  // The actions of the receipts written so far, sorted.
  std::vector<std::string> receipt_actions() const {
    std::vector<std::string> actions;
    for (const auto& name : tesmora::testing::list_names(folder())) {
      if (!name.starts_with("receipt-")) continue;
      actions.push_back(nlohmann::json::parse(tesmora::testing::read_file(folder() / name))["action"]);
    }
    std::sort(actions.begin(), actions.end());
    return actions;
  }
  std::string state_bytes() const {
    std::error_code ec;
    // An empty string means that no state has been saved yet. The error_code overload reports a
    // file system error as "not there" instead of throwing.
    if (!std::filesystem::exists(folder() / "state.json", ec)) return "";
    return tesmora::testing::read_file(folder() / "state.json");
  }
  std::vector<std::string> package_names() const {
    std::vector<std::string> names;
    // Packages are recognized by their suffix, which leaves the state file and the receipts out.
    for (const auto& name : tesmora::testing::list_names(folder()))
      if (name.ends_with(".html")) names.push_back(name);
    return names;
  }

  tesmora::testing::FakePublisher publisher_;
  tesmora::testing::TempDir dir_;
  // Seconds, set by the tests. It is atomic so that the clock callback may read it on another
  // thread while a test changes it.
  std::atomic<std::uint64_t> now_{1'700'000'000};
  std::shared_ptr<InterfaceModule> module_;
  // The module's limit per request; a test that waits for it sets it small
  // and opens the module again.
  std::chrono::milliseconds request_timeout_ = InterfaceModuleOptions{}.request_timeout;
};

}  // namespace tesmora::workspace::ui_modules::testing
