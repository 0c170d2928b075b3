// The one way this area starts a program in a child process: what the child
// does between fork and exec (streams, descriptors, signals, folder, exec)
// and how the parent learns whether the exec happened. child_process.cpp
// (which starts the keeper program this way), the keeper itself
// (native-core/keeper/) and piped_process.cpp start their programs through
// it. Internal to platform/ and the keeper.
//
// After fork in a threaded process only async-signal-safe calls are
// allowed, so everything the child reads is prepared before the fork and
// exec_child allocates nothing.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/files.hpp"

namespace tesmora::platform::detail {

// Everything the child needs, prepared before fork.
struct ChildPlan {
  const char* program = nullptr;        // a path: executed as is, never searched
  char* const* argv = nullptr;
  char* const* envp = nullptr;          // none: this process's environment
  const char* working_folder = nullptr; // none: the child stays in ours
  int input = -1;                       // becomes standard input
  int output = -1;                      // becomes standard output
  int error_output = -1;                // becomes standard error
  int status_writer = -1;  // close-on-exec; receives errno when the start fails
  // More descriptors the program keeps: inherited[i] becomes descriptor
  // 3 + i. None by default.
  const int* inherited = nullptr;
  int inherited_count = 0;
};

// Writes `error` to the status pipe and ends the child with status 127.
[[noreturn]] void report_and_exit(int status_writer, int error);

// Every signal back to its default disposition and none blocked, whatever
// the forking thread had.
void reset_signals();

// Runs in the child: places input, output and error output on 0, 1 and 2
// and the inherited descriptors from 3 on (every other descriptor is closed
// at exec, whether or not it was opened close-on-exec), resets the signals, changes to the working folder and
// executes the program. On any failure reports errno through the status
// pipe and exits 127.
[[noreturn]] void exec_child(const ChildPlan& plan);

// Reads the errno a child reports through the status pipe; 0 when the pipe
// reached end of file without one (the program was executed), EIO for a
// short report.
int read_start_status(int reader);

// waitpid(pid) retried on EINTR; what waitpid answered.
pid_t wait_blocking(pid_t pid, int* status);

struct Pipe {
  UniqueFd reader;
  UniqueFd writer;
};

// A pipe with both ends close-on-exec; errno on failure.
std::expected<Pipe, int> make_pipe();

// The argument vector of a program: storage plus the pointers exec wants
// (argv[0] first, a null pointer last).
struct ArgumentVector {
  std::vector<std::string> storage;
  std::vector<char*> pointers;

  ArgumentVector(std::string program, const std::vector<std::string>& arguments);
};

// Forks a child that runs exec_child(plan) with a status pipe of its own
// (plan.status_writer is ignored) and waits until the program was executed.
// The child's process id; the errno of a failed fork or start otherwise, the
// child then reaped.
std::expected<pid_t, int> start_child(ChildPlan plan);

}  // namespace tesmora::platform::detail
