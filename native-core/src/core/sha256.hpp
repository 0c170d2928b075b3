// SHA-256 of bytes held whole in memory (core/sha256_stream.hpp digests a
// stream as it passes). Stateless; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace tesmora {

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// The same digest as its 32 raw bytes.
std::string sha256_digest(std::string_view bytes);

}  // namespace tesmora
