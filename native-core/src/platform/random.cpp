/*
 * Fills buffers from getrandom and makes hexadecimal ids of 32 such bytes.
 */
#include "platform/random.hpp"

#include <array>
#include <cerrno>

#include <sys/random.h>

#include "core/hex.hpp"

namespace tesmora::platform {

bool fill_secure_random(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A call may deliver fewer bytes than asked for, so each round requests only what is missing,
    // behind the `done` bytes already written.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered anything; `done` still holds.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tesmora::platform

namespace tesmora {

Result<std::string> random_id() {
  std::array<unsigned char, 32> bytes{};
  if (!platform::fill_secure_random(bytes)) return fail(random_unavailable());
  return hex_lower(bytes);
}

}  // namespace tesmora
