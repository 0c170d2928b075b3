// A child process that talks through pipes (the view runner's container
// client), polled, killed and reaped by its owner; child_process.hpp has
// the short and detached runs of whole commands. A child gets its standard
// input and output as pipes to this process, its standard error on
// /dev/null, no other descriptor of ours (every other one is closed in the
// child, not only the close-on-exec ones) and our environment unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/files.hpp"

namespace tesmora::platform {

// What a non-blocking look at a child found.
struct ChildState {
  enum class Kind { running, exited, unknown };
  Kind kind = Kind::unknown;
  // Exit status when exited: the code given to exit(), or 128 + N when a
  // signal N ended the child (the shells' convention).
  int status = 0;
};

// Where a child's standard input and output go.
enum class ChildStreams { piped, null_device };

class PipedProcess {
 public:
  // Starts `program` with `args` as argv[1..]. A program name without "/"
  // is looked up in the folders of `search_path` when given (a PATH-style
  // list; empty entries are skipped), otherwise in the environment's PATH
  // (posix_spawnp). Nothing when the program cannot be found or started.
  static std::optional<PipedProcess> start(std::string_view program, const std::vector<std::string>& args,
                                           const std::optional<std::string>& search_path = std::nullopt,
                                           ChildStreams streams = ChildStreams::piped);

  PipedProcess(PipedProcess&& other) noexcept;
  PipedProcess& operator=(PipedProcess&&) = delete;
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;
  // A child still unreaped is killed and reaped, so none is left behind.
  ~PipedProcess();

  pid_t pid() const { return pid_; }
  // The write end of the child's standard input and the read end of its
  // standard output. A caller moves them out to hand them to its threads.
  UniqueFd& input() { return input_; }
  UniqueFd& output() { return output_; }

  // Whether the child has ended, without waiting. `unknown` when the system
  // could not say (waitpid failed).
  ChildState poll();
  // SIGKILL to the child; false when it could not be sent or it is reaped.
  bool kill();
  // Waits for the child to end; its status, or nothing when waiting failed
  // or it was reaped already.
  std::optional<int> wait();

 private:
  PipedProcess(pid_t pid, UniqueFd input, UniqueFd output)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}

  pid_t pid_ = -1;  // -1 once reaped
  std::optional<int> status_;
  UniqueFd input_;
  UniqueFd output_;
};

// A signal that ends the pipe transfers below early. A child's descendant
// may keep a pipe open after the child itself was killed; stopping the
// transfer keeps its thread from waiting on that descendant.
class PipeStop {
 public:
  PipeStop();  // valid() is false when no eventfd could be made
  bool valid() const { return fd_.valid(); }
  void stop();
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Writes all of `bytes` to the pipe `fd` (made non-blocking here; it must be
// this process's own end). A reader that has gone makes it fail with EPIPE
// instead of ending the whole program: SIGPIPE is blocked in the calling
// thread for the call and one it raised is taken off again. False also when
// `stop` fired first.
[[nodiscard]] bool write_all_to_pipe(int fd, std::string_view bytes, const PipeStop& stop);

// Reads `fd` until end of stream, until `limit` bytes have been read or
// until `stop` fires, whichever comes first; never asks for more than
// `limit` bytes. A read failure ends the reading; what was read is kept.
std::string read_up_to(int fd, std::size_t limit, const PipeStop& stop);

}  // namespace tesmora::platform
