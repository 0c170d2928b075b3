/*
 * Runs a Python script as a child process and takes the first line of its output as the port
 * number.
 */
#include "fakes/python_fake.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/programs.hpp"

namespace tesmora::testing {

namespace {

// The first line the child prints, waiting at most 10 s in all.
std::string read_first_line(int fd, const std::string& script) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Waiting in slices of 100 ms lets the loop check the deadline while the child is silent.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    // Reading single bytes leaves whatever follows the newline in the pipe. End of file breaks
    // out, so a child that exits early is reported without waiting the full 10 s.
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error(script + " did not print its port");
}

std::optional<platform::PipedProcess> start_python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{source_path("native-core/tests/fakes" / std::filesystem::path(script)).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::PipedProcess::start("python3", argv);
}

}  // namespace

PythonFake::PythonFake(const std::string& script, const std::vector<std::string>& args)
    : process_(start_python(script, args)) {
  if (!process_) throw std::runtime_error("python3 could not be started");
  // process_ is already built here, so if this line throws, its destructor still runs.
  port_ = static_cast<std::uint16_t>(std::stoi(read_first_line(process_->output().get(), script)));
}

}  // namespace tesmora::testing
