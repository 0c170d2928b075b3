// The operating system's secure random source (getrandom(2)).
#pragma once

#include <span>

namespace tesmora::platform {

// Fills `out` completely with secure random bytes. False when the source
// failed; `out` is then unspecified and must not be used.
[[nodiscard]] bool fill_secure_random(std::span<unsigned char> out);

}  // namespace tesmora::platform
