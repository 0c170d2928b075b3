#include "platform/sockets.hpp"

#include <sys/socket.h>

namespace tesmora::platform {

int open_cloexec_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace tesmora::platform
