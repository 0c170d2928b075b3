/*
 * Writes bytes as hexadecimal through a digit table and tests texts for the 64-digit form; the
 * length is compared first, so a text of another size is refused without looking at its digits.
 */
#include "core/hex.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tesmora {

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high half goes first: 0x0a gives "0a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

namespace {

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_hex64_any_case(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, is_ascii_hex_digit);
}

bool is_lower_hex64(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, is_lower_hex_digit);
}

}  // namespace tesmora
