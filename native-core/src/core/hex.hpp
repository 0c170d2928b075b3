// Hexadecimal texts: bytes written as lowercase digit pairs, and the test for a
// 64-digit text (a SHA-256 digest or a 32-byte token written out). Stateless;
// any thread may call them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tesmora {

// Each byte as exactly two lowercase hexadecimal digits, leading zeros kept.
std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::string_view bytes);

// True when `text` is exactly 64 hexadecimal digits: is_hex64_any_case takes
// either case, is_lower_hex64 only the lowercase digits hex_lower writes.
bool is_hex64_any_case(std::string_view text);
bool is_lower_hex64(std::string_view text);

}  // namespace tesmora
