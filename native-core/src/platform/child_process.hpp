// Running another program: a short run whose standard output is collected
// under a time-out, and a detached run that outlives this process.
//
// Both start the program the same way, so it inherits nothing by accident:
//   - standard input and standard error are /dev/null; standard output is a
//     pipe (short run) or /dev/null (detached run);
//   - every other descriptor is closed at exec (close_range), whatever flags
//     the rest of the process gave it;
//   - every signal has its default action and none is blocked;
//   - the working folder is the one given; the environment is this
//     process's, plus the unit label when the command names a unit;
//   - the program is executed by its path, without a search of PATH.
// A failure to start (the working folder or the program missing, the
// program not executable) comes back as the errno of chdir or exec, carried
// from the child through a close-on-exec pipe.
//
// A short run gets its own process group and the death signal SIGKILL, so it
// never outlives the thread that started it: if this process dies (even by
// SIGKILL), the kernel kills the child. When the run ends, however it ends,
// its whole group is killed before the child is reaped (so the group id
// cannot have been reused), and then every process of its unit.
//
// Units: a command may name a unit, a label that the program and everything
// it starts in turn inherit through the environment variable
// TESMORA_PROCESS_UNIT. A process that leaves the group or the session
// (setsid) keeps it, so end_unit still finds it; only a program that clears
// its environment on purpose escapes. A unit "a/b" belongs to unit "a".
//
// A detached run gets a session of its own and is started through an
// intermediate process that exits at once (a double fork), so it is adopted
// by init (or the nearest subreaper) and never becomes our zombie.
//
// Blocking: both hold the calling thread; neither keeps state, so any number
// may run at once on different threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tesmora::platform {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after the program's own name
  std::filesystem::path working_folder;
  // Empty: no label, the environment unchanged.
  std::string unit;
};

struct ShortRunResult {
  enum class Outcome {
    exited,      // the process ended; `exit_code` holds its status
    timed_out,   // ran longer than the time-out: its group was killed
    wait_failed  // waitpid failed; the process was left alone
  };
  Outcome outcome = Outcome::exited;
  // The exit status; 128 + the signal number for a process a signal ended,
  // so a signal death is never 0.
  int exit_code = 0;
  // At most `max_output_bytes` of standard output. When the output is
  // longer, reading stops there and the pipe is closed, so the child's
  // further writes fail.
  std::string output;
  bool output_cut = false;
};

// Runs `command`, polling every `poll` whether it ended and reading its
// output meanwhile. It has ended once the process has exited and its
// output has reached end of file; a process that exits while something it
// started still holds the output open is given until the time-out, then
// that group is killed too (timed_out). Error: the errno of the failed start.
[[nodiscard]] std::expected<ShortRunResult, int> run_short(const Command& command,
                                                           std::chrono::milliseconds timeout,
                                                           std::size_t max_output_bytes,
                                                           std::chrono::milliseconds poll = std::chrono::milliseconds(50));

// Starts `command` detached (own session, all three standard streams on
// /dev/null) and returns once it has been executed, without waiting for it.
// Error: the errno of the failed start.
[[nodiscard]] std::expected<void, int> start_detached(const Command& command);

// What end_unit found and did.
struct EndedUnit {
  std::size_t found = 0;   // processes of the unit still there after `settle`
  std::size_t killed = 0;  // of them and of later ones, those that needed SIGKILL
  bool operator==(const EndedUnit&) const = default;
};

// Ends every process of this user labelled `unit` or a unit below it (not
// this process): up to `settle` for those already ending (asked to quit)
// to go by themselves, then SIGTERM, up to `grace` for them to end, then
// SIGKILL to
// whatever of the unit is found still there, scanning again until none is
// left (a few rounds at most, for processes forked meanwhile). Every process
// is held through a pidfd before its label is read and is signalled through
// that pidfd, so a process id reused meanwhile is never taken for it. Zero
// `grace` goes straight to SIGKILL. Blocks for at most about `settle` plus
// `grace` plus a second. An empty `unit` does nothing.
EndedUnit end_unit(std::string_view unit, std::chrono::milliseconds grace,
                   std::chrono::milliseconds settle = std::chrono::milliseconds(0));

}  // namespace tesmora::platform
