// The handle of the BI window's current automatic sign-in, kept in the
// desktop data while one runs. The sign-in stops once `cancelled` is set;
// the flag is read without the desktop lock.
#pragma once

#include <atomic>

namespace tesmora::desktop {

struct BiWindowHandle {
  std::atomic<bool> cancelled{false};
};

}  // namespace tesmora::desktop
