/*
 * Walks the linked list from getifaddrs, copies out the IPv4 entries with their adapter names and
 * frees the list; a machine without such addresses gives an empty vector, not a failure.
 */
#include "platform/network_adapters.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tesmora::platform {

std::optional<std::vector<AdapterAddress>> list_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<AdapterAddress> out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An adapter without an address has a null ifa_addr, so that test must come before the family
    // is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // s_addr is in network order: its bytes are the octets as written.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr.s_addr);
    out.push_back(AdapterAddress{entry->ifa_name, {bytes[0], bytes[1], bytes[2], bytes[3]}});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace tesmora::platform
