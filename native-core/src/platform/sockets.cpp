/*
 * Wraps the socket calls an IPv4 TCP server needs. bind_tcp_listener makes the listener,
 * local_port tells its port, accept_connection waits for clients and shutdown_socket ends that
 * wait.
 */
#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tesmora::platform {

int open_cloexec_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

UniqueFd bind_tcp_listener(const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
  UniqueFd fd(open_cloexec_socket(AF_INET, SOCK_STREAM, 0));
  if (!fd.valid()) return {};
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return {};
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  // The octets already stand in network byte order and are copied as they are; the port is a host
  // number and needs htons.
  std::memcpy(&where.sin_addr.s_addr, address.data(), 4);
  // With port 0 the kernel picks a free port, which local_port can then tell.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) return {};
  if (::listen(fd.get(), 128) != 0) return {};
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  return ntohs(bound.sin_port);
}

int accept_connection(int listener, std::string& peer) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  int fd;
  do {
    fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Cleared on failure too, so the address of an earlier client never remains in `peer`.
  peer.clear();
  if (fd >= 0 && from.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) != nullptr) peer = text;
  }
  return fd;
}

void shutdown_socket(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace tesmora::platform
