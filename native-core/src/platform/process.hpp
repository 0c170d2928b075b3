// Facts about the running process and about how a child process ended.
#pragma once

#include <cstdint>
#include <optional>

namespace tesmora::platform {

// The operating system's id of this process (getpid).
std::uint64_t current_process_id();

// When process `pid` started, in clock ticks since boot (field 22 of
// /proc/<pid>/stat); nothing when no such process exists (a zombie counts
// as gone) or it cannot be read. A process id and its start time together
// name one process: an id reused later has another start time.
std::optional<std::uint64_t> process_start_time(std::uint64_t pid);

// The exit code a shell reports for a waitpid() `status`: the child's exit
// status, 128 plus the signal that ended it, or 128 for anything else.
int exit_code_of(int status);

}  // namespace tesmora::platform
