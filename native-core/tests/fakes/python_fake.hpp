// A fake peer written in Python: tests/fakes/<script> run by python3 as a
// child that prints the port it listens on as its first line. The child is
// killed and reaped when the object goes away (by PipedProcess).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/piped_process.hpp"

namespace tesmora::testing {

class PythonFake {
 public:
  // Starts `script` with `args` and waits up to 10 s for its port. Throws
  // when python3 cannot start or the fake prints no port.
  PythonFake(const std::string& script, const std::vector<std::string>& args);
  PythonFake(const PythonFake&) = delete;
  PythonFake& operator=(const PythonFake&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  std::optional<platform::PipedProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace tesmora::testing
