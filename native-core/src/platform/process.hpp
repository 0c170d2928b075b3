// Facts about the running process and about how a child process ended.
#pragma once

#include <cstdint>

namespace tesmora::platform {

// The operating system's id of this process (getpid).
std::uint64_t current_process_id();

// The exit code a shell reports for a waitpid() `status`: the child's exit
// status, 128 plus the signal that ended it, or 128 for anything else.
int exit_code_of(int status);

}  // namespace tesmora::platform
