/*
 * Fills a buffer from getrandom, looping because one call may deliver fewer bytes than asked.
 */
#include "core/random.hpp"

#include <cerrno>

#include <sys/random.h>

namespace tesmora::platform {

bool fill_secure_random(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call; nothing was written, so ask again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tesmora::platform
