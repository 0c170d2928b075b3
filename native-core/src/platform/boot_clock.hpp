// A steady clock that keeps counting while the machine is suspended
// (CLOCK_BOOTTIME). Session expiry and measured latency use it, so a laptop
// that slept through a session's lifetime sees the session as expired.
// std::chrono::steady_clock (CLOCK_MONOTONIC) stops during suspend, and the
// system clock jumps with the wall clock, so neither fits.
//
// Any thread may call now(); it has no state.
#pragma once

#include <chrono>

namespace tesmora::platform {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

}  // namespace tesmora::platform
