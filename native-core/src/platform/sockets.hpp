// Socket creation for the HTTP client: every socket is close-on-exec, so a
// child process (a connector, the container runner) never inherits one.
#pragma once

namespace tesmora::platform {

// socket(2) with SOCK_CLOEXEC. Returns the descriptor, or -1 on failure.
int open_cloexec_socket(int family, int type, int protocol);

}  // namespace tesmora::platform
