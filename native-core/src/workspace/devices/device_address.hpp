// The address rules of the device interface: which texts are dotted IPv4
// addresses, and which addresses are private enough to serve phones on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmora::workspace {

using Ipv4 = std::array<std::uint8_t, 4>;

// Four decimal parts of 0..255 joined by dots, at most 15 characters, no
// leading zeros (a lone "0" is fine), no spaces or signs; none otherwise.
std::optional<Ipv4> parse_dotted_ipv4(std::string_view text);

// "a.b.c.d" in decimal.
std::string dotted(const Ipv4& address);

// The accepted private ranges, decided on the four octets:
//   10.0.0.0/8      a = 10
//   172.16.0.0/12   a = 172, b in 16..31
//   192.168.0.0/16  a = 192, b = 168
//   100.64.0.0/10   a = 100, b in 64..127 (shared space of private VPNs)
// Loopback, link-local and every other address are refused.
bool is_accepted_private(const Ipv4& address);

}  // namespace tesmora::workspace
