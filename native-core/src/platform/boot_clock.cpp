#include "platform/boot_clock.hpp"

#include <time.h>

namespace tesmora::platform {

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  // CLOCK_BOOTTIME exists on every Linux this program supports; it cannot
  // fail with a valid clock id and buffer.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace tesmora::platform
