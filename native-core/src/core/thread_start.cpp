/*
 * Turns a refused std::thread into an error value, and lets a countdown inject one refusal for
 * tests.
 */
#include "core/thread_start.hpp"

#include <atomic>
#include <system_error>

namespace tesmora {

namespace {
// Starts left before the injected refusal; negative: none is injected.
std::atomic<int> starts_before_refusal{-1};

bool take_injected_refusal() {
  int left = starts_before_refusal.load();
  while (left >= 0) {
    // A failed exchange reloads left. With 1 stored, the first call leaves 0 and starts, the
    // second leaves -1 and refuses.
    if (starts_before_refusal.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}
}  // namespace

Result<std::thread> start_thread(std::move_only_function<void()> body) {
  if (take_injected_refusal()) return fail(thread_unavailable());
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return fail(thread_unavailable());
  }
}

namespace testing {
void fail_thread_start_after(int successes) { starts_before_refusal.store(successes); }
}  // namespace testing

}  // namespace tesmora
