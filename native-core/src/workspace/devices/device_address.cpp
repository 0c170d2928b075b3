/*
 * Turns dotted IPv4 text into four octets and back, and decides from the first two octets whether
 * an address is in a served private range; the functions keep no state.
 */
#include "workspace/devices/device_address.hpp"

#include <fmt/core.h>

namespace tesmora::workspace {

std::optional<Ipv4> parse_dotted_ipv4(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  Ipv4 out{};
  std::size_t part = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      // Checked after each digit, so value peaks at 2559 (255 * 10 + 9) and cannot overflow
      // however many digits follow.
      if (value > 255) return std::nullopt;
      ++at;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    // The fourth part must end the text: "1.2.3.4.5" stops here with ".5" left over and is
    // refused, so out is never indexed past 3.
    if (part == 4) return at == text.size() ? std::optional<Ipv4>(out) : std::nullopt;
    if (at == text.size() || text[at] != '.') return std::nullopt;
    ++at;
  }
}

std::string dotted(const Ipv4& address) {
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

bool is_accepted_private(const Ipv4& address) {
  const unsigned a = address[0];
  const unsigned b = address[1];
  switch (a) {
    case 10:
      return true;
    case 172:
      return b >= 16 && b <= 31;
    case 192:
      return b == 168;
    case 100:
      return b >= 64 && b <= 127;
    default:
      return false;
  }
}

}  // namespace tesmora::workspace
