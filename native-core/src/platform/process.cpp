#include "platform/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace tesmora::platform {

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

}  // namespace tesmora::platform
