// Facts about the running process, about other processes as /proc shows
// them, and about how a child process ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tesmora::platform {

// The operating system's id of this process (getpid).
std::uint64_t current_process_id();

// What the line of /proc/<pid>/stat says of a process.
struct ProcessStat {
  char state = '?';               // field 3: 'R', 'S', 'Z' (zombie), 'X' (dead), ...
  std::uint64_t parent = 0;       // field 4: the parent's process id
  std::uint64_t start_time = 0;   // field 22: clock ticks since boot
};

// `text`, one line of /proc/<pid>/stat, read. The process name in field 2
// may hold anything (spaces and ')' included), so the fields count from the
// last ')'. Nothing when a field up to 22 is missing or not a number.
std::optional<ProcessStat> parse_process_stat(std::string_view text);

// parse_process_stat of /proc/<pid>/stat; nothing when no such process
// exists or its line cannot be read.
std::optional<ProcessStat> read_process_stat(std::uint64_t pid);

// When process `pid` started, in clock ticks since boot (field 22 of
// /proc/<pid>/stat); nothing when no such process exists (a zombie counts
// as gone) or it cannot be read. A process id and its start time together
// name one process: an id reused later has another start time.
std::optional<std::uint64_t> process_start_time(std::uint64_t pid);

// True when process `pid` is stopped ('T': a stop signal), in a tracing
// stop ('t'), or traced at all (a TracerPid in /proc/<pid>/status): it
// runs only when something else lets it. False when no such process exists.
bool process_stopped_or_traced(std::uint64_t pid);

// The exit code a shell reports for a waitpid() `status`: the child's exit
// status, 128 plus the signal that ended it, or 128 for anything else.
int exit_code_of(int status);

}  // namespace tesmora::platform
