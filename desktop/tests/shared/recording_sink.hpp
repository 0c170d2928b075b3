// A reply sink that keeps what a command answered, for tests that call
// commands without a window.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "shell/reply.hpp"

namespace tesmora::testing {

struct RecordingSink : shell::ReplySink {
  std::optional<bool> ok;  // resolved (true) or rejected (false); none before
  nlohmann::json value;
  void settle(bool resolved, const nlohmann::json& answer) override {
    ok = resolved;
    value = answer;
  }
};

}  // namespace tesmora::testing
