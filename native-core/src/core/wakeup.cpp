/*
 * Sets the flag under the sleepers' mutex, so a close between check and wait isn't missed.
 */
#include "core/wakeup.hpp"

namespace tesmora {

bool Wakeup::sleep_for(std::chrono::milliseconds pause) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, pause, [this] { return closed_; });
}

void Wakeup::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace tesmora
