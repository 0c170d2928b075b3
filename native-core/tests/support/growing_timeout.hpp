// Time-outs that a test needs to run out, but only after the peer has had
// the time to do its part. A peer that stalls after its status is told
// apart from one that never answered only when the status came within the
// time-out; how long the status takes depends on the machine's load. So the
// test starts with a short time-out and doubles it while the outcome shows
// it ran out too early: a quiet machine waits out the short one, a loaded
// one takes longer, and neither fails for its speed.
#pragma once

#include <chrono>
#include <utility>

namespace tesmora::testing {

// Calls `attempt(timeout)` with `timeout` = `first`, 2 x `first`, ... while
// `too_early(outcome)` holds and the time-out is below `last`; returns the
// last outcome, which the test then checks as usual (a fault that always
// looks too early ends at `last` and fails the check).
template <typename Attempt, typename TooEarly>
auto with_growing_timeout(std::chrono::milliseconds first, std::chrono::milliseconds last, Attempt attempt,
                          TooEarly too_early) {
  auto timeout = first;
  auto outcome = attempt(timeout);
  while (too_early(outcome) && timeout < last) {
    timeout *= 2;
    outcome = attempt(timeout);
  }
  return outcome;
}

}  // namespace tesmora::testing
