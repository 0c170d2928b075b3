// Waiting in tests for a condition, never for a guessed time: the condition
// is looked at every few milliseconds until it holds or an overall limit,
// set long enough for a loaded machine, has passed.
#pragma once

#include <chrono>
#include <thread>

namespace tesmora::testing {

// True as soon as `ready()` holds; false when it still did not once `limit`
// had passed. Looks every `every`.
template <typename Ready>
bool wait_until(std::chrono::milliseconds limit, Ready ready,
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace tesmora::testing
