// The operating system's secure random source (getrandom(2)), and the random
// ids made from it.
#pragma once

#include <span>
#include <string>

#include "core/error.hpp"

namespace tesmora::platform {

// Fills `out` completely with secure random bytes. False when the source
// failed; `out` is then unspecified and must not be used.
[[nodiscard]] bool fill_secure_random(std::span<unsigned char> out);

}  // namespace tesmora::platform

namespace tesmora {

// 32 bytes from the operating system's secure random source written as 64
// lowercase hexadecimal digits. Error: `random_unavailable`.
[[nodiscard]] Result<std::string> random_id();

}  // namespace tesmora
