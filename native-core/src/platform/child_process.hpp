// Running another program: a short run whose standard output is collected
// under a time-out, and a detached run that returns at once and runs until
// it is ended, ends by itself, or this process exits.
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
// Containment: every run is a container of processes that no descendant
// can leave. The process this one starts is the keeper, a small program of
// its own (tesmora-keeper beside the running executable; keeper_plan.hpp
// and native-core/keeper/keeper.cpp): executed afresh, it holds no copy of
// this process's memory, its name and command line are
// `tesmora-keeper <unit>`, it is not dumpable (a process of the same user
// can neither ptrace it nor read its memory), and it gets exactly the
// descriptors keeper_plan.hpp lists. It makes itself the child subreaper,
// starts the program in a session and process group of its own (the
// keeper stays in a group of its own in this process's session, so
// `kill 0` in the program reaches neither the keeper nor this process) and
// reaps whatever ends below it. A process that leaves the group or the
// session (setsid), clears or edits its environment, or forks and lets its
// parent exit is still adopted by the keeper, never by init. The keeper
// holds the read end of a lifeline pipe whose write end only this process
// has; when it reaches end of file (the owner ends the container, or this
// process died however it died, which closes it too) the keeper kills its
// children, reaps one, and again, until none is left (a process with
// SIGKILL pending can no longer fork, so a fork-and-exit hopper runs out),
// then exits. The keeper exits as well once the container is empty by
// itself, so "the keeper has exited" means "nothing of it runs". It ignores
// the usual termination signals; only SIGKILL ends it early, and then the
// program dies with it (death signal), though not what the program started.
// A keeper that a process stops (SIGSTOP) or traces cannot act, so while
// this process runs it looks for that: a short run's loop at every poll,
// ending a unit while it waits, and a watcher thread every 250 ms for the
// containers of detached runs. Such a container is ended by this process
// itself (every process in it killed, round after round) and its keeper
// continued. Should this process die while a keeper is stopped, the kernel
// continues the keeper (its process group is orphaned with a stopped
// member), which then finds its lifeline closed.
// No privilege is needed, nothing in the program's view changes (process
// ids, /proc, users) and it works the same for root and a desktop user.
//
// A short run's container ends as soon as the run ends, however it ends.
// A detached run's container lives until end_unit ends it, everything in
// it has ended, or this process exits.
//
// Units: a command may name a unit, a label that the program and everything
// it starts inherit through the environment variable TESMORA_PROCESS_UNIT.
// end_unit ends the containers this process started for a unit, and then,
// by the label, processes of that unit that another instance of this
// program started (which a program clearing its environment escapes; the
// other instance's own containers do not let it). A unit "a/b" belongs to
// unit "a".
//
// Threads: any thread may call any function here, any number at once. A
// short run blocks its caller; the containers of detached runs are kept in
// a list of this process under a mutex of its own.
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
    timed_out,   // ran longer than the time-out: its container was ended
    wait_failed  // the keeper was killed, stopped or traced before it reported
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
// started still holds the output open is given until the time-out
// (timed_out). A keeper killed from outside, or stopped or traced, ends the
// run as wait_failed. Either way the whole container is ended before this
// returns. Error: the errno of the failed start (ENOENT also when the keeper
// program is missing).
[[nodiscard]] std::expected<ShortRunResult, int> run_short(const Command& command,
                                                           std::chrono::milliseconds timeout,
                                                           std::size_t max_output_bytes,
                                                           std::chrono::milliseconds poll = std::chrono::milliseconds(50));

// Starts `command` detached (all three standard streams on /dev/null) in a
// container kept under its unit, and returns once it has
// been executed, without waiting for it. Error: the errno of the failed
// start.
[[nodiscard]] std::expected<void, int> start_detached(const Command& command);

// What end_unit found and did.
struct EndedUnit {
  std::size_t found = 0;      // processes of the unit still there after `settle`
  std::size_t killed = 0;     // of them and of later ones, those that needed SIGKILL
  std::size_t remaining = 0;  // still there when end_unit gave up; 0 normally
  bool operator==(const EndedUnit&) const = default;
};

// Ends every process of unit `unit` or a unit below it. Containers this
// process started: up to `settle` for those already ending (asked to quit)
// to empty by themselves, then SIGTERM to every process in them and up to
// `grace`, then the keeper's kill, which leaves nothing (bounded at 5 s for
// a keeper that cannot finish, counted as remaining). Then processes of
// this user labelled with the unit (another instance's): the same settle,
// SIGTERM and grace, then rounds of SIGKILL until none is found (five at
// most). Every process is held through a pidfd before it is checked and
// signalled, so a process id reused meanwhile is never taken for it. Zero
// `grace` goes straight to the kill. Blocks for at most about `settle`
// twice plus `grace` twice plus six seconds. An empty `unit` does nothing.
EndedUnit end_unit(std::string_view unit, std::chrono::milliseconds grace,
                   std::chrono::milliseconds settle = std::chrono::milliseconds(0));

}  // namespace tesmora::platform
