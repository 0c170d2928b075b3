// A private network for tests that must bind addresses of a laptop's Wi-Fi
// or VPN adapter: the test process moves into a network namespace of its
// own (as root, or through a user namespace where the kernel allows it) and
// adds a veth pair there:
//   tsm0: 192.168.1.5/24, 169.254.1.1/16, 10.20.30.40/8
//   tsm1: 172.32.0.1/16, 100.64.0.1/32, 100.127.255.254/32, 100.128.0.1/32,
//         192.168.1.5/32 (the same address on a second adapter)
// plus the loopback adapter with 127.0.0.1 and, through a local route, every
// address of 198.18.0.0/25 (sources for floods from many clients; adapters
// do not list them). Nothing outside the process sees
// these addresses, so parallel test processes never collide, and nothing is
// ever sent to a real network. Path-based Unix sockets (the D-Bus session)
// stay reachable.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tesmora::testing {

// Enters the namespace on the first call (which must come before the
// process starts any thread); every call answers the same: none when the
// namespace is ready, else why it could not be made.
std::optional<std::string> enter_private_network();

// Registered by the test programs that need the namespace, so it is entered
// before the first test starts a thread.
class PrivateNetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { (void)enter_private_network(); }
};

// In a test's SetUp: skips the test without the namespace, except under
// CI=true, where a missing namespace fails it.
#define TESMORA_REQUIRE_PRIVATE_NETWORK()                                               \
  do {                                                                                  \
    if (const auto why = ::tesmora::testing::enter_private_network()) {                 \
      if (::tesmora::testing::running_in_ci()) FAIL() << "no private network: " << *why; \
      GTEST_SKIP() << "no private network: " << *why;                                   \
    }                                                                                   \
  } while (false)

bool running_in_ci();

}  // namespace tesmora::testing
