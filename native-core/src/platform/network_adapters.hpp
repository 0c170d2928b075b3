// The machine's network adapters with their IPv4 addresses, as the kernel
// lists them (getifaddrs).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesmora::platform {

// One IPv4 address held by one adapter.
struct AdapterAddress {
  std::string name;                   // the adapter's name, for example "wlan0"
  std::array<std::uint8_t, 4> octets;  // the address, most significant octet first
  bool operator==(const AdapterAddress&) const = default;
};

// Every IPv4 address of every adapter, in the kernel's order; an address held
// by two adapters appears once for each. None when the list cannot be read.
std::optional<std::vector<AdapterAddress>> list_ipv4_addresses();

// What the device interface calls to list the adapters; tests pass a fixed
// list, or one that fails.
using AdapterLister = std::function<std::optional<std::vector<AdapterAddress>>()>;

}  // namespace tesmora::platform
