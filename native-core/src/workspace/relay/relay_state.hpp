// The relay state of one workspace (the main one and each Vexo room's own):
// the flags and status line of its relay loop, and the settings its relay
// clients are built with.
//
// Thread rule: `running` and `connected` are atomic and read without a
// lock; `message` is copied and replaced only under message_mu, held just
// for the copy. The atomic exchange on `running` makes the loop start once
// per workspace however many callers race.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/wakeup.hpp"

namespace tesmora::workspace {

// How the relay's HTTP clients and the loop are set up. The shipped program
// uses the defaults; tests pass the fake relay's CA and shorter times.
struct RelaySettings {
  // Trusted besides the system's roots (a test CA).
  std::optional<std::filesystem::path> extra_ca_file;
  // The total time-out of each request to the relay service.
  std::chrono::milliseconds request_timeout{20'000};
  // The pause after each pass of the relay loop.
  std::chrono::milliseconds pause{2'000};
  // How long a reply is kept after it was written: the same id delivered
  // again within this time (a relay that lost a removal, or a replay) gets
  // the stored reply and is not handled again. Covers how long a relay
  // service keeps a message.
  std::chrono::seconds reply_retention{std::chrono::hours(7 * 24)};
};

// Wakes a sleeping relay loop when its workspace goes away, so the loop
// ends at once instead of after its pause. Shared by the state and the loop.
using RelayWakeup = Wakeup;

class RelayState {
 public:
  explicit RelayState(RelaySettings settings)
      : settings(std::move(settings)), wakeup(std::make_shared<RelayWakeup>()) {}
  RelayState(const RelayState&) = delete;
  RelayState& operator=(const RelayState&) = delete;
  ~RelayState() { wakeup->close(); }

  // Constant after construction.
  const RelaySettings settings;
  const std::shared_ptr<RelayWakeup> wakeup;

  std::atomic<bool> running{false};    // from the loop's start until it ends
  std::atomic<bool> connected{false};  // the loop's last pass had no failure

  std::string message_copy() const {
    std::lock_guard lock(message_mu_);
    return message_;
  }
  void set_message(std::string text) {
    std::lock_guard lock(message_mu_);
    message_ = std::move(text);
  }

 private:
  mutable std::mutex message_mu_;  // guards message_
  std::string message_;            // empty until the first pass ends
};

}  // namespace tesmora::workspace
