// Sockets of the core: every socket is close-on-exec, so a child process (a
// connector, the container runner) never inherits one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/files.hpp"

namespace tesmora::platform {

// socket(2) with SOCK_CLOEXEC. Returns the descriptor, or -1 on failure.
int open_cloexec_socket(int family, int type, int protocol);

// A TCP listener bound to exactly `address`:`port` (IPv4, octets most
// significant first), never to every interface. SO_REUSEADDR is set so the
// port can be bound again as soon as an earlier listener on it is closed,
// while connections of that listener linger in TIME_WAIT. Invalid on failure.
UniqueFd bind_tcp_listener(const std::array<std::uint8_t, 4>& address, std::uint16_t port);

// The local port a socket is bound to; 0 when it cannot be read.
std::uint16_t local_port(int fd);

// accept(2) with SOCK_CLOEXEC, retrying EINTR; -1 when it fails (also after
// shutdown_socket on the listener). `peer` receives the client's dotted
// IPv4 address, or "" when it has none.
int accept_connection(int listener, std::string& peer);

// shutdown(2) both ways: wakes every thread blocked on the socket, a
// listener's accept(2) included, without closing the descriptor.
void shutdown_socket(int fd);

}  // namespace tesmora::platform
