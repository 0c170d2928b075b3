/*
 * Turns typed text into an http or https host and port, finds the addresses of that host and
 * writes the pins that tie a client to them. An MserverAddress from the parser is the input of
 * both the resolving and the pinning step, and no state is kept between calls. Resolving returns
 * addresses unfiltered: a caller that wants only local ones must put each through the range test
 * before building pins from them.
 */
#include "workspace/pohoda/pohoda_mserver_address.hpp"

#include <optional>

#include "core/text.hpp"
#include "workspace/pohoda/pohoda_mserver_errors.hpp"

namespace tesmora::workspace {

namespace {

// The scheme `text` begins with, in lower case, when it begins with one and
// ":" (an ASCII letter, then letters, digits, "+", "-" or "."). The URL layer
// parses only the schemes the program uses and refuses the rest ("ftp://x",
// "mailto:x"); such a text is still an address of the wrong scheme, not an
// unreadable one.
std::optional<std::string> leading_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return ascii_lowercase(text.substr(0, i));
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

bool in_v4_range(const platform::IpAddress& a, std::uint8_t first, std::uint8_t second, int prefix) {
  const std::uint32_t value = (std::uint32_t{a.bytes[0]} << 24) | (std::uint32_t{a.bytes[1]} << 16) |
                              (std::uint32_t{a.bytes[2]} << 8) | std::uint32_t{a.bytes[3]};
  const std::uint32_t base = (std::uint32_t{first} << 24) | (std::uint32_t{second} << 16);
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
  return (value & mask) == base;
}

}  // namespace

Result<MserverAddress> parse_mserver_address(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  auto url = parse_url(trimmed);
  if (!url) {
    const auto scheme = leading_scheme(trimmed);
    const bool other_scheme = scheme && *scheme != "http" && *scheme != "https";
    return fail(other_scheme ? mserver_address_not_plain() : mserver_address_unreadable());
  }
  if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty() ||
      !url->username.empty() || !url->password.empty() || url->query || url->fragment || url->pathname() != "/") {
    return fail(mserver_address_not_plain());
  }
  MserverAddress address;
  address.host = *url->host;
  // "[::1]" becomes "::1" here, the form later handed to parse_ip_literal; the host inside `url`
  // keeps its brackets.
  if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']') {
    address.host = address.host.substr(1, address.host.size() - 2);
  }
  address.port = url->port.value_or(url->scheme == "https" ? 443 : 80);
  // Must come last, since the host and port above are still read from `url`.
  address.url = std::move(*url);
  return address;
}

bool is_local_mserver_address(const platform::IpAddress& address) {
  if (!address.v6) {
    return in_v4_range(address, 127, 0, 8) || in_v4_range(address, 10, 0, 8) ||
           in_v4_range(address, 172, 16, 12) || in_v4_range(address, 192, 168, 16) ||
           in_v4_range(address, 100, 64, 10);
  }
  // Loopback needs a last byte of 1 and fifteen zero bytes before it. The mask 0xFE drops the
  // lowest bit, so first bytes 0xFC and 0xFD both match the seven-bit prefix.
  const auto& b = address.bytes;
  bool loopback = b[15] == 1;
  for (std::size_t i = 0; i < 15 && loopback; ++i) loopback = b[i] == 0;
  const bool unique_local = (b[0] & 0xFE) == 0xFC;
  return loopback || unique_local;
}

Result<std::vector<platform::IpAddress>> resolve_mserver_host(std::shared_ptr<platform::NameResolver> resolver,
                                                              const MserverAddress& address,
                                                              std::chrono::milliseconds limit) {
  if (auto literal = platform::parse_ip_literal(address.host)) return std::vector{*literal};
  // The fixed answer keeps this name on loopback whatever the resolver would say, and offers both
  // address families.
  if (address.host == "localhost") {
    return std::vector{*platform::parse_ip_literal("127.0.0.1"), *platform::parse_ip_literal("::1")};
  }
  auto found = platform::lookup_with_limit(std::move(resolver), address.host, address.port, limit);
  // An empty answer counts as a failure, so a successful result holds at least one address.
  if (!found || found->empty()) {
    return fail(mserver_host_not_found());
  }
  return std::move(*found);
}

std::vector<std::string> mserver_address_pins(const MserverAddress& address,
                                              const std::vector<platform::IpAddress>& vetted) {
  // An empty `vetted` gives no pins either, so an empty result does not by itself mean a literal
  // host.
  if (platform::parse_ip_literal(address.host) || vetted.empty()) return {};
  std::string pin = address.host + ":" + std::to_string(address.port) + ":";
  for (std::size_t i = 0; i < vetted.size(); ++i) {
    if (i != 0) pin += ',';
    pin += vetted[i].v6 ? "[" + vetted[i].text() + "]" : vetted[i].text();
  }
  return {pin};
}

}  // namespace tesmora::workspace
