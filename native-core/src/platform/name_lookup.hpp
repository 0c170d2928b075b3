// Host names to IP addresses: the system resolver behind a small interface,
// and a lookup with a time limit around any resolver.
//
// getaddrinfo has no time limit of its own and cannot be interrupted, so
// lookup_with_limit runs the resolver on a thread of its own and stops
// waiting when the limit has passed. That thread is detached and finishes on
// its own later; it shares the resolver and its answer slot with the caller
// through shared_ptr, so nothing it touches goes away under it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmora::platform {

// An IPv4 or IPv6 address, bytes in network order.
struct IpAddress {
  bool v6 = false;
  // IPv4: the first 4 bytes are the octets; the rest stay zero.
  std::array<std::uint8_t, 16> bytes{};

  // The dotted IPv4 form, or the IPv6 form of RFC 5952 without brackets.
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

// `text` as an IPv4 address in dotted decimal ("127.0.0.1") or an IPv6
// address without brackets ("::1"); nothing for anything else (host names,
// zone ids, shortened IPv4 forms).
std::optional<IpAddress> parse_ip_literal(std::string_view text);

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // The addresses of `host` for TCP connections to `port`, in the
  // resolver's order without repeats; nothing when the lookup fails or finds
  // no address. May block for as long as the resolver takes.
  virtual std::optional<std::vector<IpAddress>> lookup(const std::string& host, std::uint16_t port) = 0;
};

// getaddrinfo for stream sockets of either family. IPv4 answers are not
// asked for in IPv6 form (no AI_V4MAPPED), so an IPv4 address always comes
// back as IPv4.
std::shared_ptr<NameResolver> system_name_resolver();

// resolver->lookup(host, port) on a thread of its own; nothing when it fails
// or has not answered within `limit`.
std::optional<std::vector<IpAddress>> lookup_with_limit(std::shared_ptr<NameResolver> resolver, std::string host,
                                                        std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace tesmora::platform
