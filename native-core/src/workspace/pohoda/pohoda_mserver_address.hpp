// Where an mServer check may go: the address the user typed, the addresses
// its host resolves to, and the ranges those must lie in (this computer, a
// private network or a VPN). Nothing here sends anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/url.hpp"
#include "platform/name_lookup.hpp"

namespace tesmora::workspace {

// "http://127.0.0.1:444": this computer, when no address was saved.
inline constexpr std::string_view kDefaultMserverAddress = "http://127.0.0.1:444";
// How long the host's name lookup may take.
inline constexpr std::chrono::milliseconds kMserverLookupLimit{3000};

struct MserverAddress {
  Url url;           // scheme http or https, a host, path "/", nothing else
  std::string host;  // the host without the brackets of an IPv6 literal
  std::uint16_t port = 0;  // the given port, or the scheme's default
};

// `text` trimmed and parsed as a URL. Errors (`pohoda_address`): "Enter the
// mServer address shown in Pohoda, ..." when it is no URL (the empty text
// included); "Use only the local mServer address and port. ..." when it is
// a URL of another scheme, or carries a user name, password, query (a bare
// "?" too), fragment (a bare "#" too) or a path other than "/".
[[nodiscard]] Result<MserverAddress> parse_mserver_address(std::string_view text);

// True for 127.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16,
// 100.64.0.0/10, ::1 and fc00::/7; false for everything else, IPv4 written
// in IPv6 form (::ffff:a.b.c.d) included.
[[nodiscard]] bool is_local_mserver_address(const platform::IpAddress& address);

// The addresses to connect to: an IP literal is its own address,
// "localhost" is 127.0.0.1 and ::1, any other name goes to `resolver` for at
// most `limit`. Error `pohoda_unreachable` "The address could not be found.
// ..." when the lookup fails or takes longer.
[[nodiscard]] Result<std::vector<platform::IpAddress>> resolve_mserver_host(
    std::shared_ptr<platform::NameResolver> resolver, const MserverAddress& address,
    std::chrono::milliseconds limit = kMserverLookupLimit);

// The HTTP client's pins ("host:port:a,b", IPv6 addresses in brackets) that
// send `address` to exactly `vetted`. None for an IP literal host: libcurl
// connects to a literal as written and never looks it up.
[[nodiscard]] std::vector<std::string> mserver_address_pins(const MserverAddress& address,
                                                            const std::vector<platform::IpAddress>& vetted);

}  // namespace tesmora::workspace
